#!/usr/bin/env python3
"""Writes data/windows-install: a copied Windows installation as a lab would bring it over
(Windows-1252 texts, CRLF lines, scrambled passwords, D:\\Oxvina\\Daten paths, data folders in
other places than the row file says). Run again after changing it; the output is committed."""
import os
import random
import shutil

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "data", "windows-install")
rng = random.Random(1234)


def scramble(pw):
    """The Windows program's scrambled password form (see core/PassWd.cpp)."""
    n = len(pw)
    work = [chr(rng.choice(range(ord("A"), ord("Z") + 1))) for _ in range(64)]
    work += [chr(ord(d) - 16) for d in str(n * 7)]
    start = 2 if n % 2 == 1 else 1

    def offset(i):
        k = i - 1
        return 5 - k if k <= 5 else (1 if (k - 5) % 2 == 1 else 0)

    for i in range(1, n + 1):
        work[start + 2 * (i - 1) - 1] = chr(ord(pw[i - 1]) + offset(i))
    if work[0] == " ":
        work[0] = chr(255)
    return "".join(work)


def write(rel, text, encoding="cp1252"):
    path = os.path.join(OUT, rel)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(text.replace("\n", "\r\n").encode(encoding))


def data_file(cells, slots, start_hour=12):
    header = "Date/Time;" + ";".join(f"O2 {c}" for c in cells) + ";T;" + ";".join(f"LF {c}" for c in cells)
    lines = [header]
    for k in range(1, slots + 1):
        h = start_hour + k
        day, hour = 31 + h // 24, h % 24
        stamp = f"{day:02d}.10.2023 {hour:02d}:00:05" if day <= 31 else f"{day - 31:02d}.11.2023 {hour:02d}:00:05"
        counts = ";".join(str(10 * k + c) for c in cells)
        lfs = ";".join(str(1300000 - 1000 * k) for _ in cells)
        lines.append(f"{stamp};{counts};21,{k % 10};{lfs}")
    return "\n".join(lines) + "\n"


def row(section, nr, name, state, cells, datadir, template=False, passwd=""):
    lines = [f"[{section}]", f"RowSection={section}", f"UniqueNr={nr}", f"isTemplate={1 if template else 0}",
             "Tact=30", "LF2CO2=9,7216", "AttritionDivider=1", "bO2LeakageAlarm=1", "AlarmCount=95",
             "AlarmHours=1", "RowMode=0", "Created=31.10.2023 11:00:00", "Start=31.10.2023 12:00:00",
             "realStart=31.10.2023 12:00:00", "Stop=14.11.2023 12:00:00", "orgStop=14.11.2023 12:00:00",
             "realStop=", "SpecialCellMode=0", "NrSpecialCells=0", f"State={state}",
             "bCountAfterAllCellsStarted=0", "bAllCellsStarted=1", f"Name={name}", "SampleDate=31.10.2023",
             "SampleTemp=20", "SampleAnalytiker=Jürgen Groß", "Comment/1=Belebtschlamm Kläranlage Süd",
             "Comment/2=", "Comment/3=", f"PassWd={passwd}", "eXtDurInt=14, 2, 1, 1",
             "intDurInt=14, 0,04166666666666666435", "ZeroNeeded=1", "withCO2=0", "storeEC71_T=0", "CO2Mean=0",
             f"DataDir={datadir}", "Saved=1", "Y-Texts=Impulse|mg/l|mg CO2", f"Cells={len(cells)}"]
    for i, c in enumerate(cells, 1):
        lines.append(f"C{i}={c}|Probe {c} Säure|250|31.10.2023 12:00:00|14.11.2023 12:00:00|1,3,1,2,1,1|4|0||||0|0|-1|0,4,1,1,2,2|1")
    return "\n".join(lines) + "\n\n\n"


shutil.rmtree(OUT, ignore_errors=True)
prog = "Oxvina"
write(f"{prog}/OxvinaNT.Ini", f"""[General]
Version=2.6.4 (31.10.2023)
Title=Respirometer Labor Süd
SubTitle=Kläranlage Großstadt
ConfirmQuit=-1
[Oxvina]
DateTimeFormat=GE
LiveFN=C:\\Oxvina\\OxvinaNT.Live
Cells=12
Cases=1
DataRoot=D:\\Oxvina\\Daten
DefVolume=250
DecimalComma=0
CDM_Present=n
EC71_Present=n
CDM_Port=3, 9600,n,8,1
bDebug=-1
GrdText=°C
[FT232R]
DeviceCheckTimer(mSec)=5000
DisEnableInterval(Sec)=1
DisEnableTimer(mSec)=1000
DevConCmd=C:\\Programme\\devcon.exe
USBBaseID=USB\\VID_0403&PID_6001
[Excel]
Version=97
Template=C:\\Oxvina\\Excel\\Auswertung.XLS
Template_AT4=C:\\Oxvina\\Excel\\AT4_Vorlage.xlsx
Template_301f=
ResultPath=C:\\Oxvina\\Excel\\Ergebnisse
[ExportOptions]
csvDecimalComma=1
csvColSep=;
[Printer]
SaveFolder=\\\\LABORSERVER\\Drucke\\Oxvina
[PassWd]
Quit={scramble("beenden")}
Config={scramble("konfig")}
Master=
[USB]
Devices=3
[USBDevice-1]
SerialNr=OXV12D01
Type=1
Case=1
Master=1
physCells=1, 6
lastTactNr=4711
lastTactTime=14.11.2023 09:00:00
[USBDevice-2]
SerialNr=OXV12D02
Type=1
Case=1
physCells=7, 12
[USBDevice-3]
SerialNr=OXV12K01
Type=2
Case=1
lastTemp=21,50
""")
write(f"{prog}/OXVINANT.ROW", "[Current]\n1=1\n2=2\n3=3\n4=4\n\n\n"
      + row(1, 1234567, "Belebtschlamm Süd", 4, [1, 2, 3, 4], "D:\\Oxvina\\Daten\\1234567", passwd=scramble("reihe1"))
      + row(2, 1234568, "Zulauf Müller", 7, [5, 6], "E:\\Messungen\\2022\\1234568")
      + row(3, 1234569, "Ablauf (Daten fehlen)", 7, [7], "D:\\Oxvina\\Daten\\1234569")
      + row(4, 1234570, "Vorlage 301F", 3, [1, 2, 3], "", template=True))
write(f"{prog}/OxvinaNT.Txt", """; Sprachdatei Deutsch
uRows\\1 := frei
uRows\\4 := läuft
uRows\\7 := gestoppt
*\\GrdCelcius := °C
""")
write(f"{prog}/OxvinaNT.Msg", """31.10.2023 11:00:00  [Jürgen]  Start Oxvina  [2.6.4 (31.10.2023)]
31.10.2023 12:00:00  [Jürgen]  Messreihe Belebtschlamm Süd gestartet
14.11.2023 09:00:00  [Jürgen]  Stop Oxvina  [2.6.4 (31.10.2023)]
""")
write(f"{prog}/O2_TankData.Txt", "\n".join(f"C{c}={1000 * c},31.10.2023,234000,{1000 * c}" for c in range(1, 13)) + "\n")
write(f"{prog}/Oxvina_Monitor.Ini", """[Monitor]
appWindowTitle=Oxvina
LiveFN=C:\\Oxvina\\OxvinaNT.Live
secCheckLiveFN=10
secAlarm=60
Command=C:\\Oxvina\\OxvinaNT.exe
Parameter=NoSync
""")
write(f"{prog}/Dbg/Oxvina_2023-11-14_09-00-00.Dbg", "14.11.2023 09:00:00 · App  Start Oxvina\n")
with open(os.path.join(OUT, prog, "OxvinaNT.exe"), "wb") as f:
    f.write(b"MZ\x90\x00 not a real program")
os.makedirs(os.path.join(OUT, prog, "Excel"), exist_ok=True)
with open(os.path.join(OUT, prog, "Excel", "AT4_Vorlage.xlsx"), "wb") as f:
    f.write(b"PK\x03\x04 stand-in for a workbook template")
# The data folders as they were copied: one where the row file says (under Daten), one from another
# drive in an archive folder, one that belongs to no row; 1234569 is missing.
write("Daten/1234567/OXVDATA.1", data_file([1, 2, 3, 4], 40))
write("Daten/1234567/Notizen.txt", "Probe am 31.10. gezogen, Temperatur 20 °C\n")
write("Archiv/2022/1234568/OXVdata.1", data_file([5, 6], 25))
write("Daten/1239999/OXVdata.1", data_file([8], 3))
print("written", OUT)
