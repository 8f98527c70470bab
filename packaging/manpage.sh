#!/usr/bin/env bash
# Writes a man page (roff) for a command-line program from its own --help text, so the manual
# never drifts from what the program says of itself.
#   manpage.sh PROGRAM NAME SECTION "one-line summary" VERSION > NAME.SECTION
set -euo pipefail
prog="$1" name="$2" section="$3" summary="$4" version="$5"
help="$(QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}" "$prog" --help 2>&1)"
# roff: a backslash is written \e; a line starting with . or ' would be read as a request.
escaped="$(printf '%s\n' "$help" | sed -e 's/\\/\\e/g' -e "s/^\\([.']\\)/\\\\\\&\\1/" \
  -e "s|^Usage: [^ ]*/|Usage: |")"
cat <<ROFF
.TH ${name^^} ${section} "" "${name} ${version}" "Nivra FP300"
.SH NAME
${name} \\- ${summary}
.SH DESCRIPTION
.nf
${escaped}
.fi
.SH FILES
.TP
.I /etc/nivra/Selvane.Dat
the settings file of the installed programs (a portable build keeps it beside the executable)
.SH SEE ALSO
.BR nivra-fp300 (1),
.BR nivra-fp300-cli (1),
.BR virtual-printer (1)
ROFF
