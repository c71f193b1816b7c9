; Settings of the window runtime pocket-runtime for the demo dining room.
; The README describes every key; an empty file means the defaults.

[Runtime]
; The status window's and message boxes' title.
Title=Pocket server - demo dining room
; The runtime's own log, relative to the server's folder or absolute; past
; about 1 MB it is kept once as <log>.old and begun anew.
Log=pocket-runtime.log

; The jobs of a system printer, by the printer's name in IMPRIM5.DAT ("D"
; or "DEFAULT" for the default printer), go to a destination; * for any
; other printer.
[Printers]
Receipt=Receipts
Bar=Bar
*=Spool

; The jobs of a port: LPT1, LPT2, COM1 to COM4, or * for any other.
[Ports]
COM1=Kitchen

; A destination: Type, how it takes jobs (spool: one text file per job in a
; folder); Folder, a spool destination's folder, relative to the server's
; folder or absolute. The destination Spool (type spool, folder Spool) always
; exists and may be redefined here.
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
; device, takes jobs like this (the README lists every key):
; [Destination Kitchen]
; Type=escpos
; Host=192.168.1.50
; Port=9100
; Device=/dev/usb/lp0           or COM1, \\.\COM3, LPT1 on Windows
