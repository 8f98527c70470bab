// The operator window as the program starts it, leaving after its first show event: what the
// start-up benchmark times.
#include "app/start.h"

int main(int argc, char** argv)
{
    return runOperatorWindow(argc, argv, true);
}
