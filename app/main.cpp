// The operator window. It takes no command-line arguments; its settings file sits beside it.
#include "start.h"

int main(int argc, char** argv)
{
    return runOperatorWindow(argc, argv, false);
}
