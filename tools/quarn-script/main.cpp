// The scripted command runner; it grows its commands with the command pipeline.
#include <cstdio>

int main() { return 0; }
