#pragma once

#include <juce_core/juce_core.h>

#include <atomic>

namespace studio
{
/** The optional language model that runs on this computer: a private model
    server on the loopback address with all its files in "Local AI" in the
    support folder. Reports whether the model is installed, and holds the
    installer that downloads and verifies the runtime, unpacks it, starts (or
    finds again) the private server and pulls the model. */
class LocalModel
{
public:
    /** Where the files, the server and the runtime download are. */
    struct Options
    {
        juce::File root;                 ///< empty: "Local AI" in the support folder
        juce::String host { "127.0.0.1" };
        int port = 11435;
        juce::String runtimeUrl { "https://github.com/ollama/ollama/releases/download/v0.40.3/ollama-linux-amd64.tgz" };
        /** SHA-256 (64 hex digits) the runtime archive must have. Empty: the
            text of the file "runtime-sha256" in the root folder. With no pin
            the installer downloads and runs nothing. */
        juce::String runtimeSha256;
    };

    static constexpr const char* modelName = "qwen3:4b-instruct-2507-q4_K_M";

    LocalModel();
    explicit LocalModel (Options);
    ~LocalModel();

    /** {"phase", "percent", "busy", "ready", "installed", "error", "model", "folder"}. */
    juce::var state() const;

    /** Scheduling the installer from the page is not offered: does nothing. */
    void setup();

    /** Asks a running installer to stop. */
    void cancel();

    /** The installer; runs on the caller's thread until it is ready or has failed. */
    void runSetup();

    /** Stores phase, percent (clamped to 0..100) and error text. */
    void update (const juce::String& phase, double percent, const juce::String& error);

    /** Runs a program (arguments[0]) until it ends, the installer is cancelled
        or timeoutMs passes (then it is killed). True when it exited with 0. */
    bool execute (const juce::StringArray& arguments, double timeoutMs);

    /** Read position and unfinished line of the model download's progress stream. */
    struct Progress
    {
        juce::int64 position = 0;
        juce::MemoryBlock pending;
        bool success = false;
    };

    /** Reads what was added to the progress stream since the last call and
        reports each complete line. */
    void readProgress (const juce::File& stream, Progress& progress);

    /** True when the manifest, its config and every layer's blob are complete under models. */
    static bool modelComplete (const juce::File& models);

    /** True when a process of this user, running this runtime file as
        "runtime serve" with our host and model folder, listens on the port. */
    static bool privateServerRunning (const juce::File& runtime, const juce::File& models, const juce::String& host, int port);

    /** The folder, the runtime executable and the model store. */
    juce::File root() const;
    juce::File runtimeExecutable() const;
    juce::File modelsFolder() const;

    /** The longest server error text shown. */
    static constexpr int maxErrorLength = 300;

private:
    void fail (const juce::String& message);
    juce::var get (const juce::String& path) const;
    bool downloadRuntime (const juce::String& pin);
    bool pullModel();
    juce::String pin() const;

    std::atomic<bool> cancelled { false };
    bool busy = false;
    mutable juce::CriticalSection lock;
    juce::String phase { "Not installed" };
    juce::String error;
    double percent = 0.0;
    bool ready = false;
    bool installed = false;
    juce::ChildProcess server;
    Options options;

    /** Where the folder is, without making it. */
    juce::File place() const;
};
}
