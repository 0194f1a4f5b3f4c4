/*
 * Starts the host program with its command-line arguments, program name included.
 */
#include "lib/startup.h"

int main(int argc, char** argv) { velto::lib::run(std::vector<std::string>(argv, argv + argc)); }
