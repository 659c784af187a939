#pragma once

#include <string>

namespace studio
{
/** Whether the X server that DISPLAY names answers, asked before the program
    writes anything or opens its window. The framework itself waits for ever
    on a server that takes the connection and never answers (one that is
    stopped), and with DISPLAY unset or empty it opens ":0.0"; this asks the
    same server, once, with a bound on the wait.

    The question is the X connection's first message; any reply counts as an
    answer, a refusal to let us in included (the framework's own opening then
    tells that case). A DISPLAY whose form this does not know (DECnet, IPv6
    literals) is left to the framework. run.sh makes the same check with
    tools/display-answers.pl. */
struct DisplayCheck
{
    enum class Outcome { answers, noServer, silent };

    Outcome outcome = Outcome::answers;

    /** What the user is told when outcome is not answers: the reason inside
        the no-display sentence, e.g. DISPLAY is ":5", which did not answer
        within 5 seconds. */
    std::string reason;
};

/** How long the server's first answer is waited for. */
constexpr int displayAnswerSeconds = 5;

/** Asks the server DISPLAY names (":0.0" when it is unset or empty). */
DisplayCheck checkDisplay();

/** The sentence for a display that cannot be reached, said on standard error. */
std::string noDisplaySentence (const std::string& reason);
}
