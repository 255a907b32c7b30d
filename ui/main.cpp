// salvor: the program's window.

#include "ui/application.h"

int main(int argc, char** argv) {
    return salvor::runSalvorApplication(argc, argv);
}
