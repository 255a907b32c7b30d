// salvor: the program's window.

#include "core/startup.h"
#include "ui/application.h"

int main(int argc, char** argv) {
    salvor::InitProcessHeap();
    return salvor::runSalvorApplication(argc, argv);
}
