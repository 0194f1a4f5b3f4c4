// Does nothing and returns 0, whatever the state of the program.
int unit() { return 0; }
