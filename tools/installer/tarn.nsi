; SPDX-License-Identifier: Apache-2.0
; The Windows installer: tarn_core.dll, the three programs, the sample
; configuration (beside tarn_cmd.exe, where the console reads it) and the
; licence into Program Files\tarn, with an uninstaller that Windows lists.
; makensis -DVERSION=1.2.1 -DSOURCE=DIR -DOUTFILE=FILE tarn.nsi; the
; installer and the uninstaller take /S to run silently.
; tarn is a 64-bit program: so is its installer (no 32-bit Windows layer needed).
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel admin

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\tarn"

Name "tarn ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\tarn"
LicenseData "${SOURCE}\LICENSE.txt"
ShowInstDetails show
ShowUninstDetails show

Page license
Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Function .onInit
  SetRegView 64
FunctionEnd

Function un.onInit
  SetRegView 64
FunctionEnd

Section "tarn"
  SetOutPath "$INSTDIR"
  File "${SOURCE}\tarn_core.dll"
  File "${SOURCE}\tarn_cmd.exe"
  File "${SOURCE}\tarn_station.exe"
  File "${SOURCE}\tarn_pack.exe"
  File "${SOURCE}\Setting.json"
  File "${SOURCE}\Factory.json"
  File "${SOURCE}\LICENSE.txt"
  File "${SOURCE}\NOTICE.txt"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "tarn ${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "tarn developers"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
  Delete "$INSTDIR\tarn_core.dll"
  Delete "$INSTDIR\tarn_cmd.exe"
  Delete "$INSTDIR\tarn_station.exe"
  Delete "$INSTDIR\tarn_pack.exe"
  Delete "$INSTDIR\Setting.json"
  Delete "$INSTDIR\Factory.json"
  Delete "$INSTDIR\LICENSE.txt"
  Delete "$INSTDIR\NOTICE.txt"
  ; What the console writes beside itself: its work directories and crash records.
  RMDir /r "$INSTDIR\COMS"
  RMDir /r "$INSTDIR\dump"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
