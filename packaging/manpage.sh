#!/usr/bin/env bash
# Writes a man page (roff) for a command-line program from its own --help text, so the manual
# never drifts from what the program says of itself, followed by the page's own sections
# (DOSYALAR, BAKINIZ) from EXTRA.
#   manpage.sh PROGRAM NAME SECTION "one-line summary" VERSION EXTRA > NAME.SECTION
# The help is cut at its blank lines: the "Kullanım:" line is the ÖZET, a paragraph headed
# "...seçenek...:" or made of options goes under SEÇENEKLER, "Komutlar:" under KOMUTLAR,
# "Çıkış kodları:" under ÇIKIŞ DURUMU, and the rest is the AÇIKLAMA.
set -euo pipefail
prog="$1" name="$2" section="$3" summary="$4" version="$5" extra="$6"
help="$(QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}" "$prog" --help 2>&1)"
# roff: a backslash is written \e; a line starting with . or ' would be read as a request.
# The documents a help names are installed under /usr/share/doc/nivra-fp300.
escaped="$(printf '%s\n' "$help" | sed -e 's/\\/\\e/g' -e "s/^\\([.']\\)/\\\\\\&\\1/" \
  -e "s|^Kullanım: [^ ]*/|Kullanım: |" -e "s|\\bdocs/\\([a-z-]*\\.md\\)|/usr/share/doc/nivra-fp300/\\1|g")"
cat <<ROFF
.TH ${name^^} ${section} "" "${name} ${version}" "Nivra FP300"
.nh
.ad l
.SH AD
${name} \\- ${summary}
ROFF
printf '%s\n' "$escaped" | awk '
  function flush(   kind, body) {
    if (para == "") return
    kind = "AÇIKLAMA"; body = para
    if (first ~ /^Kullanım: /) {
      # The usage line; what Qt prints under it is the description.
      text["ÖZET"] = substr(first, length("Kullanım: ") + 1)
      if (index(para, "\n") == 0) { para = ""; return }
      body = substr(para, index(para, "\n") + 1)
    }
    else if (first == "Komutlar:") { kind = "KOMUTLAR"; sub(/^[^\n]*\n/, "", body) }
    else if (first == "Çıkış kodları:") { kind = "ÇIKIŞ DURUMU"; sub(/^[^\n]*\n/, "", body) }
    else if (first == "Seçenekler:") { kind = "SEÇENEKLER"; sub(/^[^\n]*\n/, "", body) }
    else if (first ~ /[Ss]eçenek.*:$/ || first ~ /^ +-/) kind = "SEÇENEKLER"
    text[kind] = text[kind] (text[kind] == "" ? "" : "\n\n") body
    para = ""
  }
  /^$/ { flush(); next }
  { if (para == "") { first = $0; para = $0 } else para = para "\n" $0 }
  END {
    flush()
    n = split("ÖZET AÇIKLAMA KOMUTLAR SEÇENEKLER ÇIKIŞ_DURUMU", order, " ")
    for (i = 1; i <= n; i++) {
      k = order[i]; gsub(/_/, " ", k)
      if (text[k] == "") continue
      print ".SH " k
      print ".nf"
      print text[k]
      print ".fi"
    }
  }'
cat "$extra"
