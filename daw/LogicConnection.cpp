#include "daw/LogicConnection.h"

namespace studio
{
juce::var LogicConnection::state (int)
{
    return {};
}

bool LogicConnection::submit (const juce::var&, int)
{
    return false;
}
}
