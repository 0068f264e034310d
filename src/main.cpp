#include "app.h"

int main(int argc, char** argv) { quarn::run(argc, argv); }
