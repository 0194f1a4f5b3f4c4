#include "lib/startup.h"

int main() { velto::lib::run(); }
