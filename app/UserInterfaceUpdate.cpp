// The automatic and manual update sequences of the main component.
#include "UserInterface.h"

void UserInterface::runUpdate(bool) {}
