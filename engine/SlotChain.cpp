/*
 * Hosts plug-ins in a fixed row of slots and runs audio through them. A block passes through the
 * inserts one after another; each active bus then works on a scaled copy of that result, is
 * delayed to match the slowest bus, and is added to the equally delayed main signal. One lock
 * guards the instances and latency figures, while bypass and mix are atomics. prepare() sets the
 * rate, block size and channel count, which later plug-in loads use as well; until it runs, the
 * defaults in Impl apply.
 */
#include "engine/SlotChain.h"

#include "library/CatalogEntry.h"

namespace studio
{
// The row number is the slot index used everywhere, including the phrase table of the chain
// commands, so rows can't be reordered on their own. The bus column has to agree with firstBus. A
// missing row would still compile and leave a null key at the end.
const SlotInfo kSlots[numSlots] = {
    { "tune", "TUNING", Role::tune, false },
    { "noise", "NOISE", Role::noise, false },
    { "eq", "EQ", Role::eq, false },
    { "comp1", "COMPRESSOR", Role::comp, false },
    { "comp2", "COMPRESSOR", Role::comp, false },
    { "deess", "DE-ESSER", Role::deess, false },
    { "custom1", "CUSTOM 1", Role::custom, false },
    { "custom2", "CUSTOM 2", Role::custom, false },
    { "custom3", "CUSTOM 3", Role::custom, false },
    { "bus1", "BUS 1", Role::bus, true },
    { "bus2", "BUS 2", Role::bus, true },
    { "bus3", "BUS 3", Role::bus, true },
    { "bus4", "BUS 4", Role::bus, true },
    { "bus5", "BUS 5", Role::bus, true },
};

namespace
{
// Slots below this index are processed in series, those from it upwards in parallel.
constexpr int firstBus = 9;
// Length of every delay line in samples: 4 seconds at 48 kHz. The longest usable delay is one
// sample less, 191999.
constexpr int delayLength = 192000;

bool inRange (int slot) { return slot >= 0 && slot < numSlots; }

// Circular buffer that delays a signal in place. Until prepare() has run its length is 0, which
// process() tests before using it.
struct DelayLine
{
    juce::AudioBuffer<float> buffer;
    int writeIndex = 0;
    int length = 0;
    int channels = 0;

    void prepare (int c)
    {
        channels = juce::jmax (1, c);
        length = delayLength;

        // The length is fixed, so memory is allocated again only when the channel count changes;
        // the old contents are wiped either way.
        if (buffer.getNumChannels() != channels || buffer.getNumSamples() != length)
            buffer.setSize (channels, length);

        buffer.clear();
        writeIndex = 0;
    }

    // Delays the first numSamples of the signal by d samples. d has to lie in 0..length - 1: a
    // larger value would read the wrong sample or a negative index.
    void delay (juce::AudioBuffer<float>& signal, int numSamples, int d)
    {
        const auto k = juce::jmin (channels, signal.getNumChannels());

        if (length < 1)
            return;

        if (k < 1)
        {
            // With no channel to handle, the position still moves on, so time in the line keeps
            // step with the signal.
            writeIndex = (writeIndex + numSamples) % length;
            return;
        }

        for (int i = 0; i < numSamples; ++i)
        {
            // Adding length keeps the left side of % from going negative. With length 5,
            // writeIndex 1 and d 3, the read index is (1 + 5 - 3) % 5 = 3, three places back
            // around the end.
            const auto r = (writeIndex + length - d) % length;

            for (int ch = 0; ch < k; ++ch)
            {
                auto* line = buffer.getWritePointer (ch);
                auto* s = signal.getWritePointer (ch);
                // The write comes before the read, so a delay of 0 gives back the sample just
                // stored.
                line[writeIndex] = s[i];
                s[i] = line[r];
            }

            writeIndex = (writeIndex + 1) % length;
        }
    }
};

struct Slot
{
    std::unique_ptr<juce::AudioPluginInstance> instance;
    std::atomic<bool> bypass { false };
    std::atomic<float> mix { 1.0f };
    // Latency in samples as read by the last prepareSlot(); 0 while the slot is empty.
    int latency = 0;
    juce::String identifier, name, descriptionXml;
    DelayLine delay;
};

// Grows a buffer when it is too small and never shrinks either dimension. Old contents are not
// kept, so callers must fill the buffer afterwards.
void ensureSize (juce::AudioBuffer<float>& b, int channels, int samples)
{
    if (b.getNumChannels() < channels || b.getNumSamples() < samples)
        b.setSize (juce::jmax (channels, b.getNumChannels()), juce::jmax (samples, b.getNumSamples()), false, false, true);
}

void copyInto (juce::AudioBuffer<float>& dest, const juce::AudioBuffer<float>& src, int channels, int samples)
{
    for (int ch = 0; ch < channels; ++ch)
        dest.copyFrom (ch, 0, src, ch, 0, samples);
}
}

struct SlotChain::Impl
{
    Slot slots[numSlots];
    juce::CriticalSection lock;
    double sampleRate = 48000.0;
    int blockSize = 512;
    int channels = 2;
    int latency = 0;
    juce::AudioBuffer<float> dry, render, busInput, busSum, busWork;
    DelayLine mainDelay;

    Impl()
    {
        // Buses start with no send, so a plug-in loaded into one is not heard until setMix()
        // raises it. Inserts keep the default of 1, fully wet.
        for (int i = firstBus; i < numSlots; ++i)
            slots[i].mix = 0.0f;
    }

    // Used both for the latency figure and for choosing which buses to run, so a bus that is
    // silent adds no delay to the main path.
    bool busActive (const Slot& s) const
    {
        return s.instance != nullptr && ! s.bypass.load() && s.mix.load() > 0.001f;
    }

    // Buses run side by side, so the slowest one counts and not their sum.
    int busLatency() const
    {
        int result = 0;

        for (int i = firstBus; i < numSlots; ++i)
            if (busActive (slots[i]))
                result = juce::jmax (result, slots[i].latency);

        return result;
    }

    // Inserts add up, buses contribute their maximum. Inserts of 64 and 256 samples with active
    // buses of 100 and 300 give 320 + 300 = 620. An insert with mix 0 still counts, since
    // process() runs it too. Call with the lock held.
    void updateLatency()
    {
        int inserts = 0;

        for (int i = 0; i < firstBus; ++i)
            if (slots[i].instance != nullptr && ! slots[i].bypass.load())
                inserts += slots[i].latency;

        latency = inserts + busLatency();
    }

    // Brings a slot's plug-in to the current rate, block size and channel layout, then reads its
    // latency. Resources are released first because a bus layout can't be changed on a prepared
    // plug-in. Call with the lock held.
    void prepareSlot (Slot& slot)
    {
        auto* p = slot.instance.get();

        if (p == nullptr)
        {
            slot.latency = 0;
            return;
        }

        p->setRateAndBufferSizeDetails (sampleRate, blockSize);
        p->releaseResources();

        auto layoutFor = [p] (const juce::AudioChannelSet& set)
        {
            juce::AudioProcessor::BusesLayout layout;

            if (p->getBusCount (true) > 0)
                layout.inputBuses.add (set);

            if (p->getBusCount (false) > 0)
                layout.outputBuses.add (set);

            return layout;
        };

        auto layout = layoutFor (channels < 2 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo());

        // A plug-in that refuses the stereo layout is set to mono; renderPlugin() then spreads its
        // single output over all channels.
        if (! p->checkBusesLayoutSupported (layout))
            layout = layoutFor (juce::AudioChannelSet::mono());

        p->setBusesLayout (layout);
        p->prepareToPlay (sampleRate, blockSize);
        p->reset();

        // Read after prepareToPlay(), where plug-ins commonly set their latency. Negative figures
        // count as 0.
        slot.latency = juce::jmax (0, p->getLatencySamples());
        slot.delay.prepare (channels);
    }

    /** Runs a plug-in over the first C channels and N samples of a signal. */
    void renderPlugin (juce::AudioPluginInstance& p, juce::AudioBuffer<float>& signal, int C, int N, const juce::MidiBuffer& midi)
    {
        const auto outputs = p.getTotalNumOutputChannels();
        // The plug-in works in place, so the buffer needs room for whichever is larger, its inputs
        // or its outputs.
        const auto n = juce::jmax (1, p.getTotalNumInputChannels(), outputs);
        render.setSize (n, N, false, false, true);

        for (int i = 0; i < n; ++i)
        {
            if (signal.hasBeenCleared())
                render.clear (i, 0, N);
            else
                render.copyFrom (i, 0, signal, juce::jmin (i, C - 1), 0, N);
        }

        // Each plug-in gets its own copy of the events that fall inside the block, so changes it
        // makes to the MIDI don't reach the next slot.
        juce::MidiBuffer local;

        for (const auto m : midi)
            if (m.samplePosition >= 0 && m.samplePosition < N)
                local.addEvent (m.getMessage(), m.samplePosition);

        p.processBlock (render, local);

        // Last usable output channel. For a mono plug-in it is 0, so both channels of a stereo
        // signal are filled from output 0.
        const auto source = juce::jmax (0, outputs - 1);

        for (int j = 0; j < C; ++j)
        {
            if (render.hasBeenCleared())
                signal.clear (j, 0, N);
            else
                signal.copyFrom (j, 0, render, juce::jmin (j, source), 0, N);
        }
    }
};

SlotChain::SlotChain() : impl (std::make_unique<Impl>()) {}

SlotChain::~SlotChain() = default;

void SlotChain::prepare (double rate, int size, int ch)
{
    const juce::ScopedLock sl (impl->lock);
    auto& m = *impl;
    m.sampleRate = rate;
    m.blockSize = juce::jmax (1, size);
    m.channels = juce::jmax (1, ch);

    m.dry.setSize (m.channels, m.blockSize);
    m.busInput.setSize (m.channels, m.blockSize);
    m.busSum.setSize (m.channels, m.blockSize);
    m.busWork.setSize (m.channels, m.blockSize);
    m.render.setSize (juce::jmax (2, m.channels), m.blockSize);
    m.mainDelay.prepare (m.channels);

    // The slots read the rate, block size and channel count set above, so this has to come after
    // them, and the latency sum after the slots.
    for (auto& slot : m.slots)
        m.prepareSlot (slot);

    m.updateLatency();
}

// The instances stay in their slots; prepare() makes them ready again.
void SlotChain::release()
{
    const juce::ScopedLock sl (impl->lock);

    for (auto& slot : impl->slots)
        if (slot.instance != nullptr)
            slot.instance->releaseResources();
}

void SlotChain::process (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    auto& m = *impl;
    // Waiting for the lock could stall the audio while setInstance() prepares a plug-in.
    const juce::ScopedTryLock stl (m.lock);

    if (! stl.isLocked())
        return;

    const auto N = buffer.getNumSamples();
    const auto C = buffer.getNumChannels();

    if (N < 1 || C < 1)
        return;

    // Covers a block that is larger, or has more channels, than prepare() was told.
    ensureSize (m.dry, C, N);
    ensureSize (m.busInput, C, N);
    ensureSize (m.busSum, C, N);
    ensureSize (m.busWork, C, N);

    for (int i = 0; i < firstBus; ++i)
    {
        auto& slot = m.slots[i];

        if (slot.instance == nullptr || slot.bypass.load())
            continue;

        // Kept for two uses: the dry share of the mix, and restoring the block if the plug-in
        // throws.
        copyInto (m.dry, buffer, C, N);

        try
        {
            m.renderPlugin (*slot.instance, buffer, C, N, midi);
        }
        catch (...)
        {
            copyInto (buffer, m.dry, C, N);
            continue;
        }

        const auto mix = slot.mix.load();

        if (mix < 0.999f)
        {
            // The two gains add up to 1: a mix of 0.25 gives 0.25 of the plug-in's output plus
            // 0.75 of the input.
            const auto g = juce::jlimit (0.0f, 1.0f, mix);

            for (int ch = 0; ch < C; ++ch)
            {
                buffer.applyGain (ch, 0, N, g);
                buffer.addFrom (ch, 0, m.dry, ch, 0, N, 1.0f - g);
            }
        }
    }

    // Read once per block, so the buses and the main path are lined up against the same figure.
    const auto B = m.busLatency();
    copyInto (m.busInput, buffer, C, N);

    for (int ch = 0; ch < C; ++ch)
        m.busSum.clear (ch, 0, N);

    for (int i = firstBus; i < numSlots; ++i)
    {
        auto& slot = m.slots[i];

        if (! m.busActive (slot))
            continue;

        const auto send = juce::jlimit (0.0f, 1.0f, slot.mix.load());

        for (int ch = 0; ch < C; ++ch)
        {
            m.busWork.copyFrom (ch, 0, m.busInput, ch, 0, N);
            m.busWork.applyGain (ch, 0, N, send);
        }

        try
        {
            m.renderPlugin (*slot.instance, m.busWork, C, N, midi);
        }
        catch (...)
        {
            // A bus that throws adds silence, but still goes through its delay line below so the
            // line's position keeps moving.
            for (int ch = 0; ch < C; ++ch)
                m.busWork.clear (ch, 0, N);
        }

        // With a slowest bus of 300 samples, a bus of 100 waits 200 more. setMix() stores the send
        // before taking the lock, so a bus may turn active after B was read; the lower limit keeps
        // the delay from going negative then.
        if (slot.delay.length > 1)
            slot.delay.delay (m.busWork, N, juce::jlimit (0, slot.delay.length - 1, B - slot.latency));

        for (int ch = 0; ch < C; ++ch)
            m.busSum.addFrom (ch, 0, m.busWork, ch, 0, N);
    }

    if (B > 0 && m.mainDelay.length > 1)
        m.mainDelay.delay (buffer, N, juce::jmin (B, m.mainDelay.length - 1));

    for (int ch = 0; ch < C; ++ch)
        buffer.addFrom (ch, 0, m.busSum, ch, 0, N);
}

void SlotChain::setInstance (int slot, std::unique_ptr<juce::AudioPluginInstance> newInstance, const juce::MemoryBlock* state)
{
    if (! inRange (slot))
        return;

    if (beforeChange)
        beforeChange();

    std::unique_ptr<juce::AudioPluginInstance> old;

    {
        const juce::ScopedLock sl (impl->lock);
        auto& s = impl->slots[slot];
        // Held in the outer scope so that the plug-in's destructor doesn't run while process()
        // finds the lock busy.
        old = std::move (s.instance);
        s.instance = std::move (newInstance);

        if (s.instance != nullptr)
        {
            const auto description = s.instance->getPluginDescription();
            s.identifier = description.createIdentifierString();
            s.name = description.name;

            if (auto xml = description.createXml())
                s.descriptionXml = xml->toString();
            else
                s.descriptionXml = {};

            impl->prepareSlot (s);

            // The state goes in once the plug-in is prepared. A null or empty block leaves the
            // plug-in with the settings it was created with.
            if (state != nullptr && state->getSize() > 0)
                s.instance->setStateInformation (state->getData(), (int) state->getSize());
        }
        else
        {
            // Without this, snapshot() would go on reporting the removed plug-in.
            s.identifier = {};
            s.name = {};
            s.descriptionXml = {};
            s.latency = 0;
        }

        impl->updateLatency();
    }

    old.reset();
}

void SlotChain::clear (int slot)
{
    setInstance (slot, nullptr, nullptr);
}

juce::AudioPluginInstance* SlotChain::instance (int slot) const
{
    return inRange (slot) ? impl->slots[slot].instance.get() : nullptr;
}

void SlotChain::setBypass (int slot, bool bypass)
{
    if (! inRange (slot))
        return;

    // The latency sum depends on the bypass flag, so both change under one lock.
    const juce::ScopedLock sl (impl->lock);
    impl->slots[slot].bypass = bypass;
    impl->updateLatency();
}

void SlotChain::setMix (int slot, float mix)
{
    if (! inRange (slot))
        return;

    // The level is stored before the lock is taken and so reaches a running process() at once; the
    // lock is only for the latency, as a bus crossing 0.001 joins or leaves the sum.
    impl->slots[slot].mix = juce::jlimit (0.0f, 1.0f, mix);
    const juce::ScopedLock sl (impl->lock);
    impl->updateLatency();
}

int SlotChain::latencySamples() const
{
    const juce::ScopedLock sl (impl->lock);
    return impl->latency;
}

// Holds the lock throughout, so all entries describe the same moment; blocks arriving meanwhile
// pass through unprocessed.
std::vector<SlotSnapshot> SlotChain::snapshot() const
{
    const juce::ScopedLock sl (impl->lock);
    std::vector<SlotSnapshot> result;
    result.reserve (numSlots);

    for (int i = 0; i < numSlots; ++i)
    {
        const auto& s = impl->slots[i];
        SlotSnapshot snap;
        snap.key = kSlots[i].key;
        snap.label = kSlots[i].label;
        snap.role = kSlots[i].role;
        snap.bus = kSlots[i].bus;
        snap.bypass = s.bypass.load();
        snap.mix = s.mix.load();
        snap.identifier = s.identifier;
        snap.name = s.name;
        snap.descriptionXml = s.descriptionXml;

        if (s.instance != nullptr)
            s.instance->getStateInformation (snap.state);

        result.push_back (std::move (snap));
    }

    return result;
}
}
