; Installer for the KX Tolvane filter plug-in, built on Linux with Debian's makensis:
;   makensis -DVERSION=27.0.0 -DPLUGIN=x64/KX_Tolvane_Filter.8bf \
;            -DPLUGIN_ARM64=arm64/KX_Tolvane_Filter.8bf -DOUTFILE=path/setup.exe \
;            KX_Tolvane_Filter.nsi
; It carries the plug-in built for x64 and for ARM64: a Photoshop loads only plug-ins built for
; its own kind, and on ARM64 Windows Photoshop may be either (the x64 one runs emulated). It
; puts the build that every Photoshop found needs into Photoshop's shared plug-ins folder,
; which every Photoshop CC and later loads next to its own Plug-ins folder. With both kinds
; found, the shared folder gets neither build: both carry the same property list, so a
; Photoshop would list the filter twice and fail to load one of them; each Photoshop's own
; Plug-ins folder gets its own build instead. Only the .8bf goes into plug-ins folders:
; Photoshop tries to load what it finds there, so the uninstaller and the install log live in
; a folder of their own under Program Files.

!ifndef VERSION | PLUGIN | PLUGIN_ARM64 | OUTFILE
  !error "Give -DVERSION=x.y.z -DPLUGIN=x64.8bf -DPLUGIN_ARM64=arm64.8bf -DOUTFILE=setup.exe"
!endif

; The signed release (cmake/signing.cmake) gives the command that signs a file in place. The
; uninstaller is signed here, between makensis writing it and packing it, because the installer
; writes it out byte for byte at install time: signed afterwards, inside the installer, it
; could not be.
!ifdef SIGN_SCRIPT
  !uninstfinalize '"${CMAKE}" -DOSSLSIGNCODE="${OSSLSIGNCODE}" -DFILE="%1" -P "${SIGN_SCRIPT}"' = 0
!endif

; The installer itself is x64, which ARM64 Windows runs emulated. A 32-bit stub would be
; redirected to the 32-bit registry and Program Files at every step, and the Wine it is tested
; under has no 32-bit loader: there a 32-bit installer does nothing and still exits with 0.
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
; The folder of its own that the plug-in gets in a Photoshop's own Plug-ins folder. It is not
; "KX", the folder the manual install uses, so that a copy installed by hand that the user
; chose to keep is never overwritten, nor deleted by the uninstaller.
!define OWN_PLUGIN_SUBFOLDER "Plug-ins\KX_Tolvane_Filter"
; Every plug-in file the installer put in place: value name the path, data the build ("x64"
; or "ARM64"). The uninstaller removes these, a later install replaces them, and the search
; for copies installed by hand passes over them.
!define PLACED_KEY "${UNINSTALL_KEY}\Plug-ins"
; IMAGE_FILE_MACHINE_AMD64 and IMAGE_FILE_MACHINE_ARM64, as a PE header's Machine field and
; IsWow64Process2 give them.
!define MACHINE_X64 0x8664
!define MACHINE_ARM64 0xAA64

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
!include x64.nsh

Var FinishText
Var Log
Var PhotoshopCount
Var OnlyPhotoshop
Var LeftCopies
; "x64" or "ARM64": the build that /ARCH= asked for ("" without it), and this Windows' own kind.
Var ChosenKind
Var SystemKind
; How many Photoshops found are of each kind, and how many could not be told.
Var X64Count
Var Arm64Count
Var UnknownCount
; The build that goes into the shared folder, or "" when each Photoshop gets its own.
Var SharedKind
; The uninstall confirmation's text, which names the places the plug-in is removed from.
Var RemoveText

!define MUI_ABORTWARNING
!define MUI_WELCOMEPAGE_TEXT "This installs the KX Tolvane filter ${VERSION} for every Photoshop CC and later on this computer, built for x64 or ARM64 as the Photoshops found are, in Photoshop's shared plug-ins folder:$\r$\n$\r$\n${PLUGIN_FOLDER}$\r$\n$\r$\nWith Photoshops of both kinds, each gets its own build in its own Plug-ins folder. Please close Photoshop first. After the install the filter is at Filter > KX > KX Tolvane..."
!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_TITLE "The KX Tolvane filter is installed"
; A short summary of fixed length, whatever was found (Summarize): the page's label does not
; scroll and cuts off what does not fit. The details and install.log hold the whole list.
!define MUI_FINISHPAGE_TEXT "$FinishText"
!insertmacro MUI_PAGE_FINISH

; The uninstaller's own folder is in the field below the text; the plug-in is elsewhere.
!define MUI_UNCONFIRMPAGE_TEXT_TOP "$RemoveText"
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
  ; The installer runs as an x64 process, which ARM64 Windows emulates; IsWow64Process2 still
  ; gives the machine's own kind (x64.nsh reads it, with a fallback for older Windows).
  ${GetNativeMachineArchitecture} $0
  ${If} $0 = ${MACHINE_ARM64}
    StrCpy $SystemKind "ARM64"
  ${Else}
    StrCpy $SystemKind "x64"
  ${EndIf}
  ; Read before anything is asked or changed, so that a mistyped deployment changes nothing.
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/ARCH=" $1
  ${IfNot} ${Errors}
    ${If} $1 == "x64"
      StrCpy $ChosenKind "x64"
    ${ElseIf} $1 == "arm64"
      StrCpy $ChosenKind "ARM64"
    ${Else}
      MessageBox MB_OK|MB_ICONSTOP "/ARCH=$1 names no build of this filter. Give /ARCH=x64 or /ARCH=arm64, or leave it out to have the installer choose.$\r$\n$\r$\nNothing was changed." /SD IDOK
      SetErrorLevel 3
      Quit
    ${EndIf}
  ${EndIf}
  Push "the filter can be installed"
  Call RefuseWhilePhotoshopRuns
FunctionEnd

Function un.onInit
  SetRegView 64
  Push "the filter can be removed"
  Call un.RefuseWhilePhotoshopRuns
  ; The confirmation names the one folder the filter is removed from, or how many there are.
  StrCpy $1 0
  ${Do}
    EnumRegValue $0 HKLM "${PLACED_KEY}" $1
    ${If} $0 == ""
      ${Break}
    ${EndIf}
    IntOp $1 $1 + 1
    StrCpy $2 $0
  ${Loop}
  ${If} $1 > 1
    StrCpy $RemoveText "The KX Tolvane filter will be removed from the Plug-ins folders of the $1 Photoshops it was installed into, and its uninstaller from the folder below. Trace logs stay."
  ${Else}
    ${If} $1 = 1
      ${GetParent} "$2" $2
    ${Else}
      StrCpy $2 "${PLUGIN_FOLDER}"
    ${EndIf}
    StrCpy $RemoveText "The KX Tolvane filter will be removed from:$\r$\n$2$\r$\nand its uninstaller from the folder below. Trace logs stay."
  ${EndIf}
FunctionEnd

; Called by Locate for each copy of the plug-in under a Photoshop's own Plug-ins folder. The
; copies this installer put there itself, recorded under PLACED_KEY, are not asked about: a
; later install replaces them.
Function ManualCopy
  ReadRegStr $R0 HKLM "${PLACED_KEY}" "$R9"
  ${If} $R0 != ""
    Push ""
    Return
  ${EndIf}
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

; Sets $4 to the kind of $2\Photoshop.exe, as its PE header gives it: the DOS header holds at
; 0x3C the offset of the "PE\0\0" signature, and the file header's Machine word follows it.
; "" when the file is missing or unreadable, is no PE file, or is built for another machine.
Function ReadPhotoshopKind
  Push $5
  Push $6
  Push $7
  Push $8
  StrCpy $4 ""
  ClearErrors
  FileOpen $5 "$2\Photoshop.exe" r
  ${IfNot} ${Errors}
    FileReadWord $5 $6
    ${If} $6 = 0x5A4D
      FileSeek $5 0x3C SET
      FileReadWord $5 $6
      FileReadWord $5 $7
      IntOp $7 $7 << 16
      IntOp $6 $6 | $7
      FileSeek $5 $6 SET $8
      ${If} $8 = $6
        FileReadWord $5 $6
        FileReadWord $5 $7
        ${If} $6 = 0x4550
        ${AndIf} $7 = 0
          ClearErrors
          FileReadWord $5 $6
          ${IfNot} ${Errors}
            ${If} $6 = ${MACHINE_X64}
              StrCpy $4 "x64"
            ${ElseIf} $6 = ${MACHINE_ARM64}
              StrCpy $4 "ARM64"
            ${EndIf}
          ${EndIf}
        ${EndIf}
      ${EndIf}
    ${EndIf}
    FileClose $5
  ${EndIf}
  Pop $8
  Pop $7
  Pop $6
  Pop $5
FunctionEnd

; For the key at index $1 under PHOTOSHOP_KEY sets $0 to its name ("" past the last), $2 to the
; Photoshop's folder ("" when the key names none), $3 to the name the user knows it by, the
; folder's ("Adobe Photoshop 2024"; the key is Photoshop's internal version, "250.0"), and $4
; to the kind of its Photoshop.exe (ReadPhotoshopKind).
Function ReadPhotoshop
  Push $5
  StrCpy $2 ""
  StrCpy $3 ""
  StrCpy $4 ""
  EnumRegKey $0 HKLM "${PHOTOSHOP_KEY}" $1
  ${If} $0 != ""
    ; Photoshop writes ApplicationPath as a value of the version's key, and in some versions
    ; as the default value of a subkey of that name.
    ReadRegStr $2 HKLM "${PHOTOSHOP_KEY}\$0" "ApplicationPath"
    ${If} $2 == ""
      ReadRegStr $2 HKLM "${PHOTOSHOP_KEY}\$0\ApplicationPath" ""
    ${EndIf}
  ${EndIf}
  ${If} $2 != ""
    ; The path usually ends in a separator, and joining would double it.
    ${Do}
      StrCpy $5 $2 1 -1
      ${If} $5 != "\"
      ${AndIf} $5 != "/"
        ${Break}
      ${EndIf}
      StrCpy $2 $2 -1
    ${Loop}
    ${GetFileName} "$2" $3
    ${If} $3 == ""
      StrCpy $3 "Photoshop"
    ${EndIf}
    Call ReadPhotoshopKind
  ${EndIf}
  Pop $5
FunctionEnd

; Lists each Photoshop registered in the 64-bit view, with the kind of its Photoshop.exe, in
; the details and the log, counts each kind, and looks for copies of the plug-in installed by
; hand in its Plug-ins folder.
Function FindPhotoshops
  Push $0
  Push $1
  Push $2
  Push $3
  Push $4
  StrCpy $1 0
  StrCpy $PhotoshopCount 0
  StrCpy $X64Count 0
  StrCpy $Arm64Count 0
  StrCpy $UnknownCount 0
  StrCpy $LeftCopies 0
  ${Do}
    Call ReadPhotoshop
    ${If} $0 == ""
      ${Break}
    ${EndIf}
    IntOp $1 $1 + 1
    ${If} $2 == ""
      ${Continue}
    ${EndIf}
    ${If} $4 == "x64"
      IntOp $X64Count $X64Count + 1
      ${Note} "Found $3 in $2 (x64)"
    ${ElseIf} $4 == "ARM64"
      IntOp $Arm64Count $Arm64Count + 1
      ${Note} "Found $3 in $2 (ARM64)"
    ${Else}
      IntOp $UnknownCount $UnknownCount + 1
      ${Note} "Found $3 in $2 (its Photoshop.exe could not be read as x64 or ARM64)"
    ${EndIf}
    IntOp $PhotoshopCount $PhotoshopCount + 1
    StrCpy $OnlyPhotoshop $3
    ${Locate} "$2\Plug-ins" "/L=F /M=${PLUGIN_NAME}" ManualCopy
  ${Loop}
  ${If} $PhotoshopCount == 0
    ${Note} "No Photoshop found under HKLM\${PHOTOSHOP_KEY}. The filter is installed anyway; Photoshop CC or later finds it there once installed."
  ${EndIf}
  Pop $4
  Pop $3
  Pop $2
  Pop $1
  Pop $0
FunctionEnd

; Sets $SharedKind to the build that goes into the shared folder, or to "" when each Photoshop
; gets its own. A Photoshop whose kind could not be read counts for neither kind.
Function ChooseBuilds
  ${If} $ChosenKind != ""
    StrCpy $SharedKind $ChosenKind
    ${Note} "/ARCH=$ChosenKind on the command line: the $ChosenKind build goes into the shared plug-ins folder."
  ${ElseIf} $X64Count > 0
  ${AndIf} $Arm64Count > 0
    StrCpy $SharedKind ""
    ${Note} "ARM64 and x64 Photoshops found: each gets its own build in its own Plug-ins folder, and the shared plug-ins folder, which both kinds load, gets none."
  ${ElseIf} $Arm64Count > 0
    StrCpy $SharedKind "ARM64"
    ${Note} "Every Photoshop.exe read is ARM64: the ARM64 build goes into the shared plug-ins folder."
  ${ElseIf} $X64Count > 0
    StrCpy $SharedKind "x64"
    ${Note} "Every Photoshop.exe read is x64: the x64 build goes into the shared plug-ins folder."
  ${Else}
    StrCpy $SharedKind $SystemKind
    ${Note} "No Photoshop.exe read, and this Windows is $SystemKind: the $SystemKind build goes into the shared plug-ins folder."
  ${EndIf}
FunctionEnd

; Puts the build $6 ("x64" or "ARM64") into the folder $5, records it under PLACED_KEY and adds
; its size to $PlacedBytes.
Var PlacedBytes
Function PlaceBuild
  Push $7
  Push $8
  Push $9
  SetOutPath "$5"
  SetOverwrite on
  ${If} $6 == "ARM64"
    File "/oname=${PLUGIN_NAME}" "${PLUGIN_ARM64}"
  ${Else}
    File "/oname=${PLUGIN_NAME}" "${PLUGIN}"
  ${EndIf}
  WriteRegStr HKLM "${PLACED_KEY}" "$5\${PLUGIN_NAME}" "$6"
  ${Note} "Installed the $6 build: $5\${PLUGIN_NAME}"
  ${GetSize} "$5" "/M=${PLUGIN_NAME} /S=0B /G=0" $7 $8 $9
  IntOp $PlacedBytes $PlacedBytes + $7
  Pop $9
  Pop $8
  Pop $7
FunctionEnd

; Each Photoshop whose kind was read gets that build in a folder of its own under its own
; Plug-ins folder.
Function PlaceInEachPhotoshop
  Push $0
  Push $1
  Push $2
  Push $3
  Push $4
  Push $5
  Push $6
  StrCpy $1 0
  ${Do}
    Call ReadPhotoshop
    ${If} $0 == ""
      ${Break}
    ${EndIf}
    IntOp $1 $1 + 1
    ${If} $2 == ""
      ${Continue}
    ${EndIf}
    ${If} $4 == ""
      ${Note} "No copy for $3 in $2: its Photoshop.exe could not be read as x64 or ARM64."
      ${Continue}
    ${EndIf}
    StrCpy $5 "$2\${OWN_PLUGIN_SUBFOLDER}"
    StrCpy $6 $4
    Call PlaceBuild
  ${Loop}
  Pop $6
  Pop $5
  Pop $4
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
  IntOp $0 $X64Count + $Arm64Count
  ${If} $SharedKind == ""
    ${If} $UnknownCount > 0
      ${Paragraph} "Each Photoshop has its own build, ARM64 or x64, in its own Plug-ins folder (none where Photoshop.exe could not be read); the shared folder has none."
    ${Else}
      ${Paragraph} "Each Photoshop has its own build, ARM64 or x64, in its own Plug-ins folder; the shared folder has none."
    ${EndIf}
  ${ElseIf} $ChosenKind != ""
    ${Paragraph} "The $SharedKind build of the filter, as /ARCH chose, is in ${PLUGIN_FOLDER}."
  ${ElseIf} $0 = 0
    ${Paragraph} "The $SharedKind build of the filter, for this $SharedKind Windows, is in ${PLUGIN_FOLDER}."
  ${Else}
    ${Paragraph} "The $SharedKind build of the filter, which the Photoshops found need, is in ${PLUGIN_FOLDER}."
  ${EndIf}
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
    ${Paragraph} "Each Photoshop and copy found, and which build went where, is in $INSTDIR\install.log."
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

; Removes as many of the shared folder's parents as the install made (CreatedFolders), from
; the bottom, each only when empty: whatever else is there is not ours.
!macro RemoveSharedParents count
  ${If} ${count} >= 1
    RMDir "$COMMONFILES64\Adobe\Plug-ins\CC"
  ${EndIf}
  ${If} ${count} >= 2
    RMDir "$COMMONFILES64\Adobe\Plug-ins"
  ${EndIf}
  ${If} ${count} >= 3
    RMDir "$COMMONFILES64\Adobe"
  ${EndIf}
!macroend

; Deletes each plug-in file recorded under PLACED_KEY, and its folder when that is left empty
; (RMDir without /r), then the record. An install older than the record put the plug-in into
; the shared folder only. Another program (a scanner, an indexer, a backup) may hold a file
; open: the uninstaller has it removed when Windows next starts, since its record goes with
; it; an install keeps the record of a file that stays, so that the next run tries it again
; rather than leave a second copy that nothing names.
!macro DEFINE_REMOVE_PLACED un
Function ${un}RemovePlaced
  Push $0
  Push $1
  Push $2
  Push $3
  StrCpy $1 0
  StrCpy $3 0
  ${Do}
    EnumRegValue $0 HKLM "${PLACED_KEY}" $1
    ${If} $0 == ""
      ${Break}
    ${EndIf}
    IntOp $1 $1 + 1
    !if "${un}" == "un."
      Delete /REBOOTOK "$0"
    !else
      Delete "$0"
    !endif
    ${If} ${FileExists} "$0"
      StrCpy $3 1
      !if "${un}" == "un."
        ${Note} "Held open by another program, removed when Windows next starts: $0"
      !else
        ${Note} "Held open by another program, left in place for the next run: $0"
      !endif
    ${EndIf}
    ${GetParent} "$0" $2
    RMDir "$2"
  ${Loop}
  ${If} $1 = 0
    ReadRegStr $0 HKLM "${UNINSTALL_KEY}" "DisplayVersion"
    ${If} $0 != ""
      Delete "${PLUGIN_FOLDER}\${PLUGIN_NAME}"
      RMDir "${PLUGIN_FOLDER}"
    ${EndIf}
  ${EndIf}
  !if "${un}" == "un."
    DeleteRegKey HKLM "${PLACED_KEY}"
  !else
    ${If} $3 = 0
      DeleteRegKey HKLM "${PLACED_KEY}"
    ${EndIf}
  !endif
  Pop $3
  Pop $2
  Pop $1
  Pop $0
FunctionEnd
!macroend
!insertmacro DEFINE_REMOVE_PLACED ""
!insertmacro DEFINE_REMOVE_PLACED "un."

Section "KX Tolvane filter"
  SetRegView 64
  SetShellVarContext all
  CreateDirectory "$INSTDIR"
  FileOpen $Log "$INSTDIR\install.log" w
  FileWriteWord $Log 0xFEFF
  ${Note} "${PRODUCT} ${VERSION}"
  ${Note} "This Windows is $SystemKind"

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
  Call ChooseBuilds
  ; What an earlier install put in place goes first: with another choice of builds it would
  ; leave a second copy, which a Photoshop would list twice.
  Call RemovePlaced
  StrCpy $PlacedBytes 0
  ${If} $SharedKind != ""
    StrCpy $5 "${PLUGIN_FOLDER}"
    StrCpy $6 $SharedKind
    Call PlaceBuild
    StrCpy $7 "${PLUGIN_FOLDER}"
  ${Else}
    Call PlaceInEachPhotoshop
    ; The shared folder now holds nothing of ours.
    !insertmacro RemoveSharedParents $2
    StrCpy $2 0
    StrCpy $7 "$INSTDIR"
  ${EndIf}

  WriteUninstaller "$INSTDIR\uninstall.exe"
  ; Before the size is taken, which counts the log.
  Call Summarize
  ; In bytes, then rounded up to KiB once: rounding each file down loses up to a KiB apiece.
  ; The log is still open, and a listing of its folder (GetSize) showed it without what had
  ; been written to it so far; the open file itself knows its size.
  ${GetSize} "$INSTDIR" "/M=uninstall.exe /S=0B /G=0" $4 $5 $6
  IntOp $3 $PlacedBytes + $4
  FileSeek $Log 0 END $4
  IntOp $3 $3 + $4
  IntOp $3 $3 + 1023
  IntOp $3 $3 / 1024
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "KX Tolvane"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  ; The shared folder, or, with the plug-in in several Photoshops, the folder whose install.log
  ; names each place.
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$7"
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
  Call un.RemovePlaced
  !insertmacro RemoveSharedParents $2
  Delete "$INSTDIR\install.log"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  ; The bridge folder under each user's APPDATA, with its trace logs, is the user's and stays.
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
