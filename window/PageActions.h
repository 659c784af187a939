#pragma once

namespace studio
{
/** True for the fourteen assistant action names that the page bridge
    accepts and ignores; false for any other name and for null. */
bool isAssistantAction (const char* action);
}
