; Kivo's Windows installer: a per-user install (no administrator rights) into the user's local
; programs folder, with a Start-menu entry, an optional start with Windows and an uninstaller that
; keeps the user's data folder unless asked.
; makensis -DVERSION=x.y.z -DPROGRAM_DIR=<folder with kivo.exe> -DICON=<kivo.ico> -DOUT=<setup.exe>
;
; Silent use: setup.exe /S [/NOAUTOSTART] [/D=<folder>]; Uninstall.exe /S [/DELETEDATA].

; A 64-bit installer for a 64-bit program (and so it runs where only 64-bit Windows programs do).
Target amd64-unicode
!include MUI2.nsh
!include FileFunc.nsh
!include LogicLib.nsh

!define PRODUCT "Kivo"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Kivo"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
; The WebView2 runtime's client id (the same for the machine-wide and the per-user install).
!define WEBVIEW2_CLIENT "{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
!define WEBVIEW2_DOWNLOAD "https://developer.microsoft.com/microsoft-edge/webview2/"

Name "${PRODUCT}"
OutFile "${OUT}"
RequestExecutionLevel user
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
SetCompressor /SOLID lzma

VIProductVersion "${VERSION}.0"
VIFileVersion "${VERSION}.0"
VIAddVersionKey /LANG=1066 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1066 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1066 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1066 "FileDescription" "Cài đặt ${PRODUCT}"
VIAddVersionKey /LANG=1066 "LegalCopyright" "Các nhà phát triển Kivo"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN "$INSTDIR\kivo.exe"
!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "Vietnamese"

Var DeleteData

; True (1) when the WebView2 runtime is installed for the machine or for this user.
!macro WebView2Present result
    StrCpy ${result} 0
    ReadRegStr $0 HKLM "SOFTWARE\WOW6432Node\Microsoft\EdgeUpdate\Clients\${WEBVIEW2_CLIENT}" "pv"
    ${If} $0 == ""
        ReadRegStr $0 HKLM "SOFTWARE\Microsoft\EdgeUpdate\Clients\${WEBVIEW2_CLIENT}" "pv"
    ${EndIf}
    ${If} $0 == ""
        ReadRegStr $0 HKCU "Software\Microsoft\EdgeUpdate\Clients\${WEBVIEW2_CLIENT}" "pv"
    ${EndIf}
    ${If} $0 != ""
    ${AndIf} $0 != "0.0.0.0"
        StrCpy ${result} 1
    ${EndIf}
!macroend

Section "Kivo" SecProgram
    SectionIn RO
    SetOutPath "$INSTDIR"
    File "${PROGRAM_DIR}/kivo.exe"
    File "${PROGRAM_DIR}/WebView2Loader.dll"
    WriteUninstaller "$INSTDIR\Uninstall.exe"
    CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\kivo.exe" "" "$INSTDIR\kivo.exe" 0

    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "Các nhà phát triển Kivo"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\kivo.exe"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
    WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
    ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

; Selected unless /NOAUTOSTART is given (.onInit).
Section "Khởi động cùng Windows" SecAutostart
    WriteRegStr HKCU "${RUN_KEY}" "${PRODUCT}" '"$INSTDIR\kivo.exe"'
SectionEnd

Function .onInit
    SetShellVarContext current
    !insertmacro WebView2Present $1
    ${If} $1 == 0
        ; The installer cannot bring the runtime: say where to get it, and let the user choose.
        MessageBox MB_YESNO|MB_ICONEXCLAMATION "Máy này chưa có Microsoft Edge WebView2 Runtime, \
            thành phần Kivo cần để hiện cửa sổ cài đặt và làm việc với dịch vụ giọng nói.$\r$\n$\r$\n\
            Hãy tải và cài nó từ:$\r$\n${WEBVIEW2_DOWNLOAD}$\r$\n$\r$\n\
            Vẫn cài Kivo bây giờ (Kivo sẽ chạy được sau khi có WebView2 Runtime)?" \
            /SD IDYES IDYES continue
        Abort
        continue:
    ${EndIf}
    ${GetParameters} $R0
    ClearErrors
    ${GetOptions} $R0 "/NOAUTOSTART" $R1
    ${IfNot} ${Errors}
        SectionSetFlags ${SecAutostart} 0
    ${EndIf}
FunctionEnd

!insertmacro MUI_FUNCTION_DESCRIPTION_BEGIN
    !insertmacro MUI_DESCRIPTION_TEXT ${SecProgram} "Chương trình Kivo và lối tắt trong menu Start."
    !insertmacro MUI_DESCRIPTION_TEXT ${SecAutostart} \
        "Chạy Kivo khi bạn đăng nhập: các phím tắt chỉ hoạt động khi Kivo đang chạy."
!insertmacro MUI_FUNCTION_DESCRIPTION_END

Function un.onInit
    SetShellVarContext current
    StrCpy $DeleteData 0
    ${GetParameters} $R0
    ClearErrors
    ${GetOptions} $R0 "/DELETEDATA" $R1
    ${IfNot} ${Errors}
        StrCpy $DeleteData 1
    ${ElseIfNot} ${Silent}
        MessageBox MB_YESNO|MB_ICONQUESTION "Xoá cả dữ liệu của Kivo (tuỳ chọn, phiên đăng nhập, \
            nhật ký) trong $APPDATA\kivo?$\r$\nChọn Không để giữ lại cho lần cài sau." \
            /SD IDNO IDNO keep
        StrCpy $DeleteData 1
        keep:
    ${EndIf}
FunctionEnd

Section "Uninstall"
    ; A running Kivo would keep its files: ask it to end first.
    nsExec::Exec 'taskkill /IM kivo.exe'
    Delete "$INSTDIR\kivo.exe"
    Delete "$INSTDIR\WebView2Loader.dll"
    Delete "$INSTDIR\Uninstall.exe"
    RMDir "$INSTDIR"
    Delete "$SMPROGRAMS\${PRODUCT}.lnk"
    DeleteRegValue HKCU "${RUN_KEY}" "${PRODUCT}"
    DeleteRegKey HKCU "${UNINSTALL_KEY}"
    ${If} $DeleteData == 1
        RMDir /r "$APPDATA\kivo"
    ${EndIf}
SectionEnd
