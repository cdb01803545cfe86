// The breakout command's entry point; the stages of the run are listed in Driver.cpp.
#include "Driver.h"

int main(int argc, char **argv) { return breakout::RunBreakout(argc, argv); }
