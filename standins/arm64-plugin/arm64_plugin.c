/* Stands in for the ARM64 build of the plug-in in the installer until that build is made
   here: an ARM64 library with no property list, which Photoshop does not take for a plug-in,
   so that an installer built with it can put it in place and remove it but never shows a
   filter that does nothing. */
__declspec(dllexport) int KXArm64StandIn(void) {
    return 0;
}
