@echo -off
# One stick for many machines: copy QUORLIN64.efi and this file to the top
# of a FAT stick and boot each machine to the UEFI Shell from it. The shell
# runs this file; on every volume that holds QUORLIN64.efi the diagnostic
# saves its JSON report and a capture into \reports under the machine's
# serial number (else its UUID) and the firmware clock, never replacing an
# earlier file, and the machine then powers off. Afterwards, on any Linux
# machine:  quorlin64 --summarize /media/stick/reports
for %a in fs0 fs1 fs2 fs3 fs4 fs5 fs6 fs7
  if exist %a:\QUORLIN64.efi then
    echo Running QUORLIN64 from %a:
    %a:\QUORLIN64.efi -c:A -o:%a:\reports
  endif
endfor
reset -s
