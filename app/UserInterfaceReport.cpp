// The system report request of the main component.
#include "UserInterface.h"

void UserInterface::sendReport(bool) {}
