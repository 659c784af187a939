#include "tests/daw/DawFixture.h"
