/* The Photoshop.exe of an installed Photoshop, for the installer's tests: the installer reads
   only the machine its PE header names, so a fake installation needs nothing but a program
   built for x64 (with MinGW) or for ARM64 (with Zig). It is never run; nothing here runs ARM64
   code. */
int main(void) {
    return 0;
}
