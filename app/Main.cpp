/*
 * Entry point: the macro creates the application object and runs JUCE's message loop.
 */
#include "IxaUpdateToolApplication.h"

START_JUCE_APPLICATION(IxaUpdateToolApplication)
