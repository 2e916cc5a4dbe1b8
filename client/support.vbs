' Collects the tray client's diagnostic information for a support case.
'
'   cscript "SCRIPT PATH" "PRODUCT NAME" "DESTINATION FOLDER" "RESULT VALUE"
'
' Copies the product's logs, crash dumps and a short description of this
' computer into a new folder inside DESTINATION FOLDER and writes that
' folder's full path into RESULT VALUE, a registry path under
' HKEY_CURRENT_USER whose last part is the value's name. Nothing secret is
' collected: the sign-in and the product's settings stay where they are.
' Exits with 0 when the folder was made and its path written, 2 when the log
' folder holds no log to collect (nothing is made then), 1 otherwise.
Option Explicit

Dim fso, shell
Set fso = CreateObject("Scripting.FileSystemObject")
Set shell = CreateObject("WScript.Shell")

Function TwoDigits(number)
    TwoDigits = Right("0" & number, 2)
End Function

Function Stamp()
    Dim now_
    now_ = Now
    Stamp = Year(now_) & TwoDigits(Month(now_)) & TwoDigits(Day(now_)) & "-" & _
        TwoDigits(Hour(now_)) & TwoDigits(Minute(now_)) & TwoDigits(Second(now_))
End Function

' Wine 8 ends an expanded value with a NUL, which cuts every path built
' from it short.
Function Expanded(text)
    Dim value
    value = shell.ExpandEnvironmentStrings(text)
    Do While Len(value) > 0
        If Right(value, 1) <> Chr(0) Then Exit Do
        value = Left(value, Len(value) - 1)
    Loop
    Expanded = value
End Function

' Counts the files of one folder whose names end in one of the extensions,
' and copies them into target unless it is "".
Function CopyMatching(source, target, extensions)
    Dim count, file, extension
    count = 0
    If fso.FolderExists(source) Then
        For Each file In fso.GetFolder(source).Files
            For Each extension In extensions
                If LCase(Right(file.Name, Len(extension))) = extension Then
                    If target <> "" Then fso.CopyFile file.Path, fso.BuildPath(target, file.Name), True
                    count = count + 1
                End If
            Next
        Next
    End If
    CopyMatching = count
End Function

Sub WriteInfo(path, productName, logFolder, copied)
    Dim info
    Set info = fso.CreateTextFile(path, True)
    info.WriteLine productName & " diagnostic information"
    info.WriteLine "Collected: " & Now
    info.WriteLine "Computer: " & Expanded("%COMPUTERNAME%")
    info.WriteLine "User: " & Expanded("%USERDOMAIN%\%USERNAME%")
    info.WriteLine "Windows: " & Expanded("%OS%") & " " & Expanded("%PROCESSOR_ARCHITECTURE%")
    info.WriteLine "Log folder: " & logFolder
    info.WriteLine "Files copied: " & copied
    info.Close
End Sub

Function Main()
    Main = 1
    If WScript.Arguments.Count < 3 Then
        WScript.Echo "usage: cscript support.vbs PRODUCT DESTINATION RESULT-VALUE"
        Exit Function
    End If
    Dim productName, destination, resultValue, logFolder, bundle, copied
    productName = WScript.Arguments(0)
    destination = WScript.Arguments(1)
    resultValue = WScript.Arguments(2)
    If Not fso.FolderExists(destination) Then
        WScript.Echo "no such folder: " & destination
        Exit Function
    End If
    logFolder = Expanded("%LOCALAPPDATA%") & "\Dariri\" & productName
    ' Without a log the bundle would tell nothing: no success to report.
    If CopyMatching(logFolder, "", Array(".log")) = 0 Then
        WScript.Echo "no log to collect in " & logFolder
        Main = 2
        Exit Function
    End If
    bundle = fso.BuildPath(destination, productName & " Diagnostics " & Stamp())
    If Not fso.FolderExists(bundle) Then fso.CreateFolder bundle
    copied = CopyMatching(logFolder, bundle, Array(".log", ".dmp"))
    WriteInfo fso.BuildPath(bundle, "computer.txt"), productName, logFolder, copied
    shell.RegWrite "HKCU\" & resultValue, bundle, "REG_SZ"
    WScript.Echo bundle
    Main = 0
End Function

WScript.Quit Main()
