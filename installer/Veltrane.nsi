; The Veltrane setup program. It installs the 64-bit Veltrane.ax to
; $PROGRAMFILES64\Veltrane and the 32-bit one to $PROGRAMFILES32\Veltrane (on
; a 32-bit Windows only the 32-bit one, and the two folders are the same),
; each with the README and the licence; registers each DLL with the regsvr32
; of its own bitness, so each lands in the registry view of the hosts that
; can load it; and writes the uninstall entry last, once everything else has
; worked. Any failure undoes everything this run did (and whatever an earlier
; copy had left), says so, and exits with a non-zero code.
;
; Built by scripts/package, which passes every input as a define:
;   VERSION  the product version (DisplayVersion, the window title)
;   AX32     the 32-bit Veltrane.ax       AX64     the 64-bit Veltrane.ax
;   README   the README as text           LICENSE  the licence as text
;   OUTFILE  where the setup program goes
; and, for the tests only, ACCOUNT_TYPE: the account type to act on instead
; of the one the system reports (Wine always reports an administrator).

Unicode true
SetCompressor /SOLID lzma
ManifestSupportedOS all
RequestExecutionLevel admin

!include LogicLib.nsh
!include x64.nsh
!include FileFunc.nsh

!macro RequireDefine name
  !ifndef ${name}
    !error "define ${name} (scripts/package passes every input)"
  !endif
!macroend
!insertmacro RequireDefine VERSION
!insertmacro RequireDefine AX32
!insertmacro RequireDefine AX64
!insertmacro RequireDefine README
!insertmacro RequireDefine LICENSE
!insertmacro RequireDefine OUTFILE

!define PRODUCT "Veltrane"
!define PUBLISHER "Veltrane"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Veltrane"
; Exit codes besides NSIS's own (0 done, 1 cancelled by the user, 2 aborted):
; (below 256, so that a POSIX shell running the setup program under Wine sees them whole)
!define EXIT_NOT_ADMIN 5  ; ERROR_ACCESS_DENIED
!define EXIT_FAILED 3
; The class ids the DLLs register, and the filter category the mapper lists the filter under.
!define FILTER_CLSID "{3F09BF25-5B62-40B6-88EB-CA5CC6434984}"
!define PAGE_CLSID "{9B79ABFC-28A2-493F-8229-B0BAAF403068}"
!define FILTER_CATEGORY "{083863F1-70DE-11D0-BD40-00A0C911CE86}"

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
; The folder of the uninstaller; the DLL folders are fixed (see above).
InstallDir "$PROGRAMFILES64\Veltrane"
ShowInstDetails show
ShowUninstDetails show
LicenseData "${LICENSE}"

Page license
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

; Installing and registering the filter writes Program Files and
; HKEY_LOCAL_MACHINE: without administrator rights it can only fail halfway,
; so refuse before anything is touched.
!macro RequireAdmin
  UserInfo::GetAccountType
  Pop $0
  !ifdef ACCOUNT_TYPE
    StrCpy $0 "${ACCOUNT_TYPE}"
  !endif
  ${If} $0 != "Admin"
    MessageBox MB_OK|MB_ICONSTOP "${PRODUCT} needs administrator rights to install or uninstall the filter for every program on this computer. Run the setup program as an administrator. Nothing was changed." /SD IDOK
    SetErrorLevel ${EXIT_NOT_ADMIN}
    Quit
  ${EndIf}
  ; The uninstall entry lives in the native view: on a 64-bit Windows that
  ; is the 64-bit one, not the 32-bit view this 32-bit program sees by default.
  ${If} ${RunningX64}
    SetRegView 64
  ${EndIf}
!macroend

; Runs regsvr32 of one bitness on one DLL; $0 is its exit code afterwards.
; The 64-bit regsvr32 is System32's, reached with the file system
; redirection off; with it on, System32 is SysWOW64 and its regsvr32 the
; 32-bit one.
!macro Regsvr32 bits arguments dll
  !if ${bits} == 64
    ${DisableX64FSRedirection}
  !endif
  ExecWait '"$SYSDIR\regsvr32.exe" /s ${arguments} "${dll}"' $0
  ${If} ${Errors}
    StrCpy $0 "not started"
  ${EndIf}
  !if ${bits} == 64
    ${EnableX64FSRedirection}
  !endif
!macroend

; Unregisters the DLL of one bitness if it is there.
!macro Unregister bits dir
  ${If} ${FileExists} "${dir}\Veltrane.ax"
    !insertmacro Regsvr32 ${bits} "/u" "${dir}\Veltrane.ax"
    DetailPrint "${bits}-bit Veltrane.ax unregistered (regsvr32: $0)"
  ${EndIf}
!macroend

; A registration that the DLL could not take back (the file damaged or gone)
; would leave class keys pointing at nothing: remove them from the view of
; that bitness, but only while they name our own file, so that a copy
; registered from elsewhere is never touched.
!macro DropOwnClassKeys bits dir
  SetRegView ${bits}
  ReadRegStr $1 HKLM "Software\Classes\CLSID\${FILTER_CLSID}\InprocServer32" ""
  ${If} $1 == "${dir}\Veltrane.ax"
    DeleteRegKey HKLM "Software\Classes\CLSID\${FILTER_CLSID}"
    DeleteRegKey HKLM "Software\Classes\CLSID\${FILTER_CATEGORY}\Instance\${FILTER_CLSID}"
    ReadRegStr $1 HKLM "Software\Classes\CLSID\${PAGE_CLSID}\InprocServer32" ""
    ${If} $1 == "${dir}\Veltrane.ax"
      DeleteRegKey HKLM "Software\Classes\CLSID\${PAGE_CLSID}"
    ${EndIf}
    DetailPrint "${bits}-bit class keys removed"
  ${EndIf}
!macroend

; Unregisters and removes whatever of the product is there: used by the
; uninstaller, and by the installer to undo a failed run. A DLL that is not
; there (or not registered) is no error: removing is what is wanted.
!macro RemoveEverything prefix
  Function ${prefix}RemoveEverything
    ; Out of the folders about to go: a process cannot remove its own
    ; working directory, and SetOutPath made one of them that.
    SetOutPath "$TEMP"
    ${If} ${RunningX64}
      !insertmacro Unregister 64 "$PROGRAMFILES64\Veltrane"
    ${EndIf}
    !insertmacro Unregister 32 "$PROGRAMFILES32\Veltrane"
    ${If} ${RunningX64}
      !insertmacro DropOwnClassKeys 64 "$PROGRAMFILES64\Veltrane"
      !insertmacro DropOwnClassKeys 32 "$PROGRAMFILES32\Veltrane"
      SetRegView 64
    ${Else}
      !insertmacro DropOwnClassKeys 32 "$PROGRAMFILES32\Veltrane"
      SetRegView default
    ${EndIf}
    ${If} ${RunningX64}
      Delete "$PROGRAMFILES64\Veltrane\Veltrane.ax"
      Delete "$PROGRAMFILES64\Veltrane\README.txt"
      Delete "$PROGRAMFILES64\Veltrane\LICENSE.txt"
    ${EndIf}
    Delete "$PROGRAMFILES32\Veltrane\Veltrane.ax"
    Delete "$PROGRAMFILES32\Veltrane\README.txt"
    Delete "$PROGRAMFILES32\Veltrane\LICENSE.txt"
    Delete "$INSTDIR\uninstall.exe"
    ; Only empty folders go: anything a user put there stays.
    RMDir "$PROGRAMFILES64\Veltrane"
    RMDir "$PROGRAMFILES32\Veltrane"
    DeleteRegKey HKLM "${UNINSTALL_KEY}"
  FunctionEnd
!macroend
!insertmacro RemoveEverything ""
!insertmacro RemoveEverything "un."

; Undoes everything, tells the user (a message box, or the exit code in
; silent mode) and ends the run.
!macro Fail message
  DetailPrint "${message}"
  Call RemoveEverything
  MessageBox MB_OK|MB_ICONSTOP "${message}$\r$\n$\r$\n${PRODUCT} was not installed; nothing of it is left on this computer." /SD IDOK
  SetErrorLevel ${EXIT_FAILED}
  Quit
!macroend

; Copies one file; a file that cannot be written (a read-only target, a DLL
; held by a running program) fails the whole installation.
!macro Install source target
  ClearErrors
  File "/oname=${target}" "${source}"
  ${If} ${Errors}
    !insertmacro Fail "Cannot write $OUTDIR\${target}."
  ${EndIf}
!macroend

Function .onInit
  !insertmacro RequireAdmin
FunctionEnd

Function un.onInit
  !insertmacro RequireAdmin
FunctionEnd

Section "Veltrane"
  ; Over an installed copy: every file is replaced and registered again, and
  ; the entry is rewritten with the new version.
  SetOverwrite on
  AllowSkipFiles off
  ; An installed copy is unregistered by its own DLLs before they are
  ; replaced, so nothing it registered outlives it.
  ${If} ${RunningX64}
    !insertmacro Unregister 64 "$PROGRAMFILES64\Veltrane"
  ${EndIf}
  !insertmacro Unregister 32 "$PROGRAMFILES32\Veltrane"
  ${If} ${RunningX64}
    SetOutPath "$PROGRAMFILES64\Veltrane"
    !insertmacro Install "${AX64}" "Veltrane.ax"
    !insertmacro Install "${README}" "README.txt"
    !insertmacro Install "${LICENSE}" "LICENSE.txt"
  ${EndIf}
  SetOutPath "$PROGRAMFILES32\Veltrane"
  !insertmacro Install "${AX32}" "Veltrane.ax"
  !insertmacro Install "${README}" "README.txt"
  !insertmacro Install "${LICENSE}" "LICENSE.txt"
  ClearErrors
  WriteUninstaller "$INSTDIR\uninstall.exe"
  ${If} ${Errors}
    !insertmacro Fail "Cannot write $INSTDIR\uninstall.exe."
  ${EndIf}

  ${If} ${RunningX64}
    !insertmacro Regsvr32 64 "" "$PROGRAMFILES64\Veltrane\Veltrane.ax"
    ${If} $0 != 0
      !insertmacro Fail "Registering the 64-bit Veltrane.ax failed (regsvr32 exit code $0)."
    ${EndIf}
    DetailPrint "64-bit Veltrane.ax registered"
  ${EndIf}
  !insertmacro Regsvr32 32 "" "$PROGRAMFILES32\Veltrane\Veltrane.ax"
  ${If} $0 != 0
    !insertmacro Fail "Registering the 32-bit Veltrane.ax failed (regsvr32 exit code $0)."
  ${EndIf}
  DetailPrint "32-bit Veltrane.ax registered"

  ; Sizes in KiB, as the entry wants them: both folders.
  ${GetSize} "$PROGRAMFILES32\Veltrane" "/S=0K" $1 $2 $3
  StrCpy $4 $1
  ${If} ${RunningX64}
    ${GetSize} "$PROGRAMFILES64\Veltrane" "/S=0K" $1 $2 $3
    IntOp $4 $4 + $1
  ${EndIf}
  ClearErrors
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT} ${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $4
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  ${If} ${Errors}
    !insertmacro Fail "Cannot write the uninstall entry (HKLM\${UNINSTALL_KEY})."
  ${EndIf}
SectionEnd

Section "Uninstall"
  Call un.RemoveEverything
SectionEnd
