// Process entry: everything is decided by the mode dispatcher.
#include "Main/DispatchMain.h"

int main (int argc, char* argv[])
{
    return sorvel::app::dispatchMain (argc, argv);
}
