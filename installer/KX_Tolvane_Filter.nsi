; Installer for the KX Tolvane filter plug-in, built on Linux with Debian's makensis:
;   makensis -DVERSION=27.0.0 -DPLUGIN=path/KX_Tolvane_Filter.8bf -DOUTFILE=path/setup.exe \
;            KX_Tolvane_Filter.nsi
; It puts the plug-in into Photoshop's shared plug-ins folder, which every Photoshop CC and
; later loads next to its own Plug-ins folder, and keeps only the .8bf there: Photoshop tries
; to load what it finds in its plug-ins folders, so the uninstaller and the install log live in
; a folder of their own under Program Files.

!ifndef VERSION | PLUGIN | OUTFILE
  !error "Give -DVERSION=x.y.z -DPLUGIN=file.8bf -DOUTFILE=setup.exe"
!endif

; The signed release (cmake/signing.cmake) gives the command that signs a file in place. The
; uninstaller is signed here, between makensis writing it and packing it, because the installer
; writes it out byte for byte at install time: signed afterwards, inside the installer, it
; could not be.
!ifdef SIGN_SCRIPT
  !uninstfinalize '"${CMAKE}" -DOSSLSIGNCODE="${OSSLSIGNCODE}" -DFILE="%1" -P "${SIGN_SCRIPT}"' = 0
!endif

; The plug-in is 64-bit only. A 32-bit stub would be redirected to the 32-bit registry and
; Program Files at every step, and the Wine it is tested under has no 32-bit loader: there a
; 32-bit installer does nothing and still exits with 0.
Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
; makensis stores each file's modification time by default; the build's time would make two
; builds of the same sources differ.
SetDateSave off

!define PRODUCT "KX Tolvane filter for Photoshop"
!define PLUGIN_NAME "KX_Tolvane_Filter.8bf"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\KX_Tolvane_Filter"
!define PHOTOSHOP_KEY "SOFTWARE\Adobe\Photoshop"
; Relative to the 64-bit Common Files folder. CreatedFolders in the uninstall key counts how
; many of the last three levels above KX the installer made itself, so that the uninstaller
; removes those (when empty) and no folder that Adobe's software made.
!define SHARED_PARENT "Adobe\Plug-ins\CC"
!define PLUGIN_FOLDER "$COMMONFILES64\${SHARED_PARENT}\KX"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\KX_Tolvane_Filter"
RequestExecutionLevel admin
ManifestDPIAware true
ShowInstDetails show
ShowUninstDetails show
BrandingText "${PRODUCT} ${VERSION}"

VIProductVersion "${VERSION}.0"
VIFileVersion "${VERSION}.0"
VIAddVersionKey /LANG=1033 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "FileDescription" "${PRODUCT} ${VERSION} setup"
VIAddVersionKey /LANG=1033 "CompanyName" "KX Tolvane"
VIAddVersionKey /LANG=1033 "LegalCopyright" "KX Tolvane"

!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh

Var FinishText
Var Log
Var PhotoshopCount
Var OnlyPhotoshop
Var LeftCopies

!define MUI_ABORTWARNING
!define MUI_WELCOMEPAGE_TEXT "This installs the KX Tolvane filter ${VERSION} for every Photoshop CC and later on this computer, in Photoshop's shared plug-ins folder:$\r$\n$\r$\n${PLUGIN_FOLDER}$\r$\n$\r$\nPlease close Photoshop first. After the install the filter is at Filter > KX > KX Tolvane..."
!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_TITLE "The KX Tolvane filter is installed"
; A short summary of fixed length, whatever was found (Summarize): the page's label does not
; scroll and cuts off what does not fit. The details and install.log hold the whole list.
!define MUI_FINISHPAGE_TEXT "$FinishText"
!insertmacro MUI_PAGE_FINISH

; The uninstaller's own folder is in the field below the text; the plug-in is elsewhere.
!define MUI_UNCONFIRMPAGE_TEXT_TOP "The KX Tolvane filter will be removed from:$\r$\n${PLUGIN_FOLDER}$\r$\nand its uninstaller from the folder below. Trace logs stay."
!define MUI_UNCONFIRMPAGE_TEXT_LOCATION "Uninstaller:"
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "English"

; Shown in the details, and kept in install.log because a silent install has no details.
!macro Note text
  DetailPrint "${text}"
  ${If} $Log != ""
    FileWriteUTF16LE $Log "${text}$\r$\n"
  ${EndIf}
!macroend
!define Note "!insertmacro Note"

; Sets $0 to 1 when a process named Photoshop.exe runs, else 0. The snapshot covers every
; session's processes; PROCESSENTRY32W is 568 bytes on x64 with szExeFile at offset 44.
!macro DEFINE_PHOTOSHOP_RUNNING un
Function ${un}PhotoshopRunning
  Push $1
  Push $2
  Push $3
  Push $4
  StrCpy $0 0
  System::Call "kernel32::CreateToolhelp32Snapshot(i 2, i 0) p .r1"
  ${If} $1 P<> -1
    System::Alloc 568
    Pop $2
    System::Call "*$2(i 568)"
    System::Call "kernel32::Process32FirstW(p r1, p r2) i .r3"
    ${DoWhile} $3 <> 0
      System::Call "*$2(&v44, &w260 .r4)"
      ${If} $4 == "Photoshop.exe"
        StrCpy $0 1
        ${Break}
      ${EndIf}
      System::Call "kernel32::Process32NextW(p r1, p r2) i .r3"
    ${Loop}
    System::Free $2
    System::Call "kernel32::CloseHandle(p r1)"
  ${EndIf}
  Pop $4
  Pop $3
  Pop $2
  Pop $1
FunctionEnd

; Nothing has changed yet when this runs. A silent run ends with exit code 2, so that a
; deployment tool sees the refusal.
Function ${un}RefuseWhilePhotoshopRuns
  Exch $5
  Push $0
  ${Do}
    Call ${un}PhotoshopRunning
    ${If} $0 == 0
      ${Break}
    ${EndIf}
    MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "Photoshop is running. Please close it, then choose Retry, so that $5.$\r$\n$\r$\nCancel changes nothing." /SD IDCANCEL IDRETRY again
    SetErrorLevel 2
    Quit
    again:
  ${Loop}
  Pop $0
  Pop $5
FunctionEnd
!macroend
!insertmacro DEFINE_PHOTOSHOP_RUNNING ""
!insertmacro DEFINE_PHOTOSHOP_RUNNING "un."

Function .onInit
  SetRegView 64
  Push "the filter can be installed"
  Call RefuseWhilePhotoshopRuns
FunctionEnd

Function un.onInit
  SetRegView 64
  Push "the filter can be removed"
  Call un.RefuseWhilePhotoshopRuns
FunctionEnd

; Called by Locate for each copy installed by hand under a Photoshop's own Plug-ins folder.
Function ManualCopy
  MessageBox MB_YESNO|MB_ICONQUESTION "An earlier copy of the filter was installed by hand:$\r$\n$\r$\n$R9$\r$\n$\r$\nWith both copies Photoshop shows the filter twice. Delete that copy now?" /SD IDNO IDNO keep
  ClearErrors
  Delete "$R9"
  ${IfNot} ${Errors}
    ${Note} "Deleted, as asked: the copy installed by hand at $R9"
    Push ""
    Return
  ${EndIf}
  keep:
  ${Note} "Left in place: a copy installed by hand at $R9. Photoshop shows the filter twice until that copy is deleted."
  IntOp $LeftCopies $LeftCopies + 1
  Push ""
FunctionEnd

; Lists each Photoshop registered in the 64-bit view in the details and the log, by the name
; of its folder, which is the name the user knows it by ("Adobe Photoshop 2024"; the registry
; key is Photoshop's internal version, "250.0"), and looks for copies of the plug-in installed
; by hand in its Plug-ins folder.
Function FindPhotoshops
  Push $0
  Push $1
  Push $2
  Push $3
  StrCpy $1 0
  StrCpy $PhotoshopCount 0
  StrCpy $LeftCopies 0
  ${Do}
    EnumRegKey $0 HKLM "${PHOTOSHOP_KEY}" $1
    ${If} $0 == ""
      ${Break}
    ${EndIf}
    IntOp $1 $1 + 1
    ; Photoshop writes ApplicationPath as a value of the version's key, and in some versions
    ; as the default value of a subkey of that name.
    ReadRegStr $2 HKLM "${PHOTOSHOP_KEY}\$0" "ApplicationPath"
    ${If} $2 == ""
      ReadRegStr $2 HKLM "${PHOTOSHOP_KEY}\$0\ApplicationPath" ""
    ${EndIf}
    ${If} $2 == ""
      ${Continue}
    ${EndIf}
    ; The path usually ends in a separator, and joining would double it.
    ${Do}
      StrCpy $R0 $2 1 -1
      ${If} $R0 != "\"
      ${AndIf} $R0 != "/"
        ${Break}
      ${EndIf}
      StrCpy $2 $2 -1
    ${Loop}
    ${GetFileName} "$2" $3
    ${If} $3 == ""
      StrCpy $3 "Photoshop"
    ${EndIf}
    ${Note} "Found $3 in $2"
    IntOp $PhotoshopCount $PhotoshopCount + 1
    StrCpy $OnlyPhotoshop $3
    ${Locate} "$2\Plug-ins" "/L=F /M=${PLUGIN_NAME}" ManualCopy
  ${Loop}
  ${If} $PhotoshopCount == 0
    ${Note} "No Photoshop found under HKLM\${PHOTOSHOP_KEY}. The filter is installed anyway; Photoshop CC or later finds it there once installed."
  ${EndIf}
  Pop $3
  Pop $2
  Pop $1
  Pop $0
FunctionEnd

; The finish page's text: the same few short paragraphs however many versions and copies were
; found, with one name at most, so that it always fits the page (about 16 lines of 40 to 48
; characters). They end the details and the log too, where a silent install leaves its record.
!macro Paragraph text
  ${If} $FinishText != ""
    StrCpy $FinishText "$FinishText$\r$\n$\r$\n"
  ${EndIf}
  StrCpy $FinishText "$FinishText${text}"
  ${Note} "    ${text}"
!macroend
!define Paragraph "!insertmacro Paragraph"

Function Summarize
  Push $0
  StrCpy $FinishText ""
  ${Note} "Summary, as on the last page:"
  ${Paragraph} "The filter is in ${PLUGIN_FOLDER}."
  StrLen $0 $OnlyPhotoshop
  ${If} $PhotoshopCount == 0
    ${Paragraph} "No Photoshop was found on this computer. The filter is installed anyway: Photoshop CC or later finds it there once installed."
  ${ElseIf} $PhotoshopCount == 1
    ${If} $0 <= 40
      ${Paragraph} "Found $OnlyPhotoshop. Start it; the filter is at Filter > KX > KX Tolvane..."
    ${Else}
      ${Paragraph} "Found one version of Photoshop. Start it; the filter is at Filter > KX > KX Tolvane..."
    ${EndIf}
  ${Else}
    ${Paragraph} "Found $PhotoshopCount versions of Photoshop. Start any of them; the filter is at Filter > KX > KX Tolvane..."
  ${EndIf}
  ${If} $LeftCopies == 1
    ${Paragraph} "1 copy installed by hand was left in place: Photoshop shows the filter twice until it is deleted."
  ${ElseIf} $LeftCopies > 1
    ${Paragraph} "$LeftCopies copies installed by hand were left in place: Photoshop shows the filter twice until they are deleted."
  ${EndIf}
  ${If} $PhotoshopCount > 0
    ${Paragraph} "Each Photoshop and copy found is listed in $INSTDIR\install.log."
  ${EndIf}
  Pop $0
FunctionEnd

; Sets $0 to how many of Adobe, Adobe\Plug-ins and Adobe\Plug-ins\CC are missing, from the top.
Function MissingParents
  StrCpy $0 0
  ${IfNot} ${FileExists} "$COMMONFILES64\Adobe\*.*"
    StrCpy $0 3
  ${ElseIfNot} ${FileExists} "$COMMONFILES64\Adobe\Plug-ins\*.*"
    StrCpy $0 2
  ${ElseIfNot} ${FileExists} "$COMMONFILES64\Adobe\Plug-ins\CC\*.*"
    StrCpy $0 1
  ${EndIf}
FunctionEnd

Section "KX Tolvane filter"
  SetRegView 64
  SetShellVarContext all
  CreateDirectory "$INSTDIR"
  FileOpen $Log "$INSTDIR\install.log" w
  FileWriteWord $Log 0xFEFF
  ${Note} "${PRODUCT} ${VERSION}"

  ReadRegStr $1 HKLM "${UNINSTALL_KEY}" "DisplayVersion"
  ${If} $1 != ""
    ${Note} "Replacing version $1 in place"
  ${EndIf}
  ; An upgrade keeps the record of the folders the first install made.
  ReadRegDWORD $2 HKLM "${UNINSTALL_KEY}" "CreatedFolders"
  Call MissingParents
  ${If} $0 > $2
    StrCpy $2 $0
  ${EndIf}

  Call FindPhotoshops

  SetOutPath "${PLUGIN_FOLDER}"
  SetOverwrite on
  File "/oname=${PLUGIN_NAME}" "${PLUGIN}"
  ${Note} "Installed ${PLUGIN_FOLDER}\${PLUGIN_NAME}"

  WriteUninstaller "$INSTDIR\uninstall.exe"
  ; Before the size is taken, which counts the log.
  Call Summarize
  ; In bytes, then rounded up to KiB once: rounding each file down loses up to a KiB apiece.
  ; The log is still open, and a listing of its folder (GetSize) showed it without what had
  ; been written to it so far; the open file itself knows its size.
  ${GetSize} "${PLUGIN_FOLDER}" "/M=${PLUGIN_NAME} /S=0B /G=0" $3 $4 $5
  ${GetSize} "$INSTDIR" "/M=uninstall.exe /S=0B /G=0" $4 $5 $6
  IntOp $3 $3 + $4
  FileSeek $Log 0 END $4
  IntOp $3 $3 + $4
  IntOp $3 $3 + 1023
  IntOp $3 $3 / 1024
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "KX Tolvane"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "${PLUGIN_FOLDER}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\uninstall.exe,0"
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $3
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "CreatedFolders" $2
  ${Note} "Registered in Programs and Features; the uninstaller is $INSTDIR\uninstall.exe"
  FileClose $Log
  StrCpy $Log ""
SectionEnd

Section "Uninstall"
  SetRegView 64
  SetShellVarContext all
  ReadRegDWORD $2 HKLM "${UNINSTALL_KEY}" "CreatedFolders"
  Delete "${PLUGIN_FOLDER}\${PLUGIN_NAME}"
  ; RMDir without /r removes a folder only when it is empty: whatever else is there is not ours.
  RMDir "${PLUGIN_FOLDER}"
  ${If} $2 >= 1
    RMDir "$COMMONFILES64\Adobe\Plug-ins\CC"
  ${EndIf}
  ${If} $2 >= 2
    RMDir "$COMMONFILES64\Adobe\Plug-ins"
  ${EndIf}
  ${If} $2 >= 3
    RMDir "$COMMONFILES64\Adobe"
  ${EndIf}
  Delete "$INSTDIR\install.log"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  ; The bridge folder under each user's APPDATA, with its trace logs, is the user's and stays.
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
