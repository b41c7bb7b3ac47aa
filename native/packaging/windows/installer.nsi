; The Windows installer: the application, its icons, and a "binaries" folder for the engines.
;
;   makensis -DBUILD_DIR=<build folder> -DSOURCE_DIR=<native folder> [-DOUTFILE=<setup.exe>]
;            [-DICON=<icon.ico, when not the one in the native folder>] installer.nsi
;
; It installs for the current user, without elevation: the engine updates itself in place, so its
; folder must stay writable by the user who runs the application.
; A 64-bit installer for a 64-bit application.
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user

!ifndef BUILD_DIR
  !error "BUILD_DIR must name the build folder"
!endif
!ifndef SOURCE_DIR
  !error "SOURCE_DIR must name the native folder"
!endif
!ifndef OUTFILE
  !define OUTFILE "${BUILD_DIR}\Tolvane-1.0.0-setup.exe"
!endif

!ifndef ICON
  !define ICON "${SOURCE_DIR}\icons\icon.ico"
!endif

!define PRODUCT "Tolvane"
!define COMPANY "Tolvane Labs"
!define VERSION "1.0.0"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PRODUCT}"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
Icon "${ICON}"
UninstallIcon "${ICON}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
InstallDirRegKey HKCU "Software\${PRODUCT}" "InstallDir"
ShowInstDetails show

VIProductVersion "1.0.0.0"
VIAddVersionKey /LANG=0 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=0 "CompanyName" "${COMPANY}"
VIAddVersionKey /LANG=0 "FileDescription" "${PRODUCT} Setup"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "LegalCopyright" "Copyright ${COMPANY}"

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Section "Application"
  SetOutPath "$INSTDIR"
  ; The windowed application exists once the build has a shell for Windows.
  !if /FileExists "${BUILD_DIR}\bin\tolvane.exe"
    File "${BUILD_DIR}\bin\tolvane.exe"
    !define HAVE_APP
  !endif
  File "${BUILD_DIR}\bin\tolvane-cli.exe"

  SetOutPath "$INSTDIR\icons"
  File "/oname=icon.ico" "${ICON}"
  File /nonfatal "${SOURCE_DIR}\icons\*.png"

  SetOutPath "$INSTDIR\binaries"
  File "/oname=README.txt" "${SOURCE_DIR}\packaging\windows\binaries-readme.txt"
  ; Engines kept in the project for packaging, when there are any.
  File /nonfatal "${SOURCE_DIR}\binaries\yt-dlp.exe"
  File /nonfatal "${SOURCE_DIR}\binaries\ffmpeg.exe"

  SetOutPath "$INSTDIR"
  !ifdef HAVE_APP
    CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\tolvane.exe" "" "$INSTDIR\icons\icon.ico"
  !endif

  WriteUninstaller "$INSTDIR\uninstall.exe"
  WriteRegStr HKCU "Software\${PRODUCT}" "InstallDir" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${COMPANY}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\icons\icon.ico"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

; Removes what the installer put there. Engines the user placed or updated stay, and with them
; the folders that hold them.
Section "Uninstall"
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  Delete "$INSTDIR\tolvane.exe"
  Delete "$INSTDIR\tolvane-cli.exe"
  Delete "$INSTDIR\icons\*.ico"
  Delete "$INSTDIR\icons\*.png"
  RMDir "$INSTDIR\icons"
  Delete "$INSTDIR\binaries\README.txt"
  RMDir "$INSTDIR\binaries"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  DeleteRegKey HKCU "Software\${PRODUCT}"
SectionEnd
