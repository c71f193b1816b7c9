; Settings of the window runtime pocket-runtime for the demo dining room.
; The README describes every key; an empty file means the defaults.

[Runtime]
; The status window's and message boxes' title.
Title=Pocket server - demo dining room
; The runtime's own log, relative to the server's folder or absolute; past
; about 1 MB it is kept once as <log>.old and begun anew.
Log=pocket-runtime.log
; The Windows code page of the point-of-sale program's texts: 1250 for a
; Czech installation, 1252 for a Western one. On Windows, the PC's own by
; default; elsewhere 1252.
; CodePage=1252

; The jobs of a system printer, by the printer's name in IMPRIM5.DAT ("D"
; and "DEFAULT" both name the default printer), go to a destination; * for
; any other printer. A name no destination has prints nothing: its jobs wait
; and the status line names the line to mend.
[Printers]
Receipt=Receipts
Bar=Bar
*=Spool

; The jobs of a port: LPT1, LPT2, COM1 to COM4, or * for any other.
[Ports]
COM1=Kitchen

; A destination: Type, how it takes jobs (spool: one text file per job in a
; folder; escpos, pdf, cups and windows below); Folder, a spool destination's
; folder, relative to the server's folder or absolute. The destination Spool
; (type spool, folder Spool) always exists and may be redefined here. A type
; misspelt prints nothing: its jobs wait, and the status line says why.
[Destination Receipts]
Type=spool
Folder=Spool\Receipts

[Destination Kitchen]
Type=spool
Folder=Spool\Kitchen

[Destination Bar]
Type=spool
Folder=Spool\Bar

; A receipt or kitchen printer that speaks ESC/POS, on the network or on a
; device, takes jobs like this (the README lists every key); it needs Host
; or Device:
; [Destination Kitchen]
; Type=escpos
; Host=192.168.1.50
; Port=9100
; Device=/dev/usb/lp0           or COM1, COM12, LPT1 on Windows
; A serial port, set as its printer wants; a key left out keeps the port's
; setting. With flow control a printer off or out of paper holds its job.
; Baud=19200
; Parity=none                   none, odd, even, mark, space
; DataBits=8
; StopBits=1                    1, 1.5, 2
; FlowControl=rts/cts           none, rts/cts, xon/xoff; dtr/dsr on Windows

; A preview of each job as a PDF (Linux), one file per job in a folder:
; [Destination Preview]
; Type=pdf
; Folder=Spool\PDF
;
; A CUPS queue (Linux); without Queue, the CUPS server's default queue:
; [Destination Office]
; Type=cups
; Queue=Office_Laser
;
; A printer of the Windows spooler; without Printer, the printer IMPRIM5.DAT
; names for the job:
; [Destination Office]
; Type=windows
; Printer=Office Laser

; How the spool waits for a destination that is offline, and how long it
; keeps delivered jobs in Spool\done (the defaults):
; [Spool]
; RetryFirst=1                  seconds before the first new try, doubled
; RetryLongest=30               after each failure up to this
; ReportAfter=30                seconds of failure before the status line says so
; KeepDelivered=7               days, also for the files of spool and pdf
;                               destinations

; The manager's status page, read-only: the handhelds, the printers, the
; files set aside in Rejected. Listen is address:port; empty turns the page
; off. Without a Password the page listens on this PC only (127.0.0.1): to
; reach it from a phone on the restaurant's network, listen on the PC's
; address (or 0.0.0.0) and set a Password, which the browser asks for with
; any user name. This file then holds the password in clear: keep it
; readable by the server's account and the installer only.
[Status]
Listen=127.0.0.1:8710
; Password=
