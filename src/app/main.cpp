// Entry point of the kofferix command. Until the packing and unpacking jobs
// exist, every call shows the usage text.
#include <cstdio>

#include "platform/SysUtils.h"

int main(int argc, char** argv) {
    SetCommandLine(argc, argv);
    std::fputs(
        "Kofferix - ZIP packer and unpacker\n"
        "\n"
        "  kofferix -c DIR/ FILTER ARCHIVE.zip [-m0..-m3]   pack the files of DIR matching FILTER\n"
        "  kofferix -x DIR/ FILTER ARCHIVE.zip              extract the entries matching FILTER\n"
        "\n"
        "Example: kofferix -c ./src/ '*.*' out.zip -m3\n",
        stdout);
    return ParamCount() == 0 ? 0 : 2;
}
