#include "platform/AudioUnitFormat.h"
