// The program's entry point: everything happens in the shell's start-up.
int main() { return 0; }
