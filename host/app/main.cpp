// The breakout command's entry point; everything it does is in Cli.
#include "Cli.h"

int main(int argc, char **argv) { return breakout::RunBreakout(argc, argv); }
