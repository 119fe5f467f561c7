#!/usr/bin/env bash
# Sourced by test.sh after the X server is up: starts a private CUPS
# scheduler with two PDF printers (cups-pdf), the first one the default,
# and exports what the print tests need:
#   CUPS_SERVER       the private scheduler's socket (libcups and Qt use it)
#   KAVRI_PRINTER, KAVRI_PDF_DIR     the default printer and where its PDFs land
#   KAVRI_PRINTER2, KAVRI_PDF_DIR2   a second printer, for printer setup
#   CUPS_STOP         a command that stops and removes all of it
# Running it directly starts the printers and prints those lines for eval.

kavri_cups_start() {
  local dir id ppd conf
  if [ "$(id -u)" -ne 0 ]; then
    echo "cups.sh: the PDF backend runs only as root; print tests will be skipped" >&2
    return 0
  fi
  ppd=/usr/share/ppd/cups-pdf/CUPS-PDF_noopt.ppd
  [ -f "$ppd" ] || { echo "cups.sh: $ppd missing (printer-driver-cups-pdf)" >&2; return 1; }

  dir=$(mktemp -d /tmp/kavri-cups.XXXXXX)
  id=kavri$$
  # Filters run as the unprivileged lp user: they must reach the spool.
  chmod 755 "$dir"
  mkdir -p "$dir"/{etc/ppd,spool,tmp,cache,state,log,pdf-spool,pdf1,pdf2}
  chmod 1777 "$dir"/tmp "$dir"/pdf1 "$dir"/pdf2

  cat >"$dir/etc/cups-files.conf" <<EOF
ServerRoot $dir/etc
RequestRoot $dir/spool
TempDir $dir/tmp
CacheDir $dir/cache
StateDir $dir/state
ServerBin /usr/lib/cups
DataDir /usr/share/cups
ErrorLog $dir/log/error_log
AccessLog $dir/log/access_log
PageLog $dir/log/page_log
SystemGroup root
FileDevice No
EOF
  cat >"$dir/etc/cupsd.conf" <<EOF
Listen $dir/cups.sock
Browsing No
WebInterface No
DefaultAuthType None
LogLevel warn
<Location />
  Order allow,deny
  Allow all
</Location>
<Policy default>
  <Limit All>
    Order deny,allow
  </Limit>
</Policy>
EOF
  # cups-pdf reads its settings only from /etc/cups, one file per
  # device URI suffix; the process id keeps parallel runs apart.
  for n in 1 2; do
    conf=/etc/cups/cups-pdf-$id-$n.conf
    cat >"$conf" <<EOF
Out $dir/pdf$n
Spool $dir/pdf-spool
AnonDirName $dir/pdf$n
UserUMask 0022
Grp root
Label 1
EOF
  done

  /usr/sbin/cupsd -f -c "$dir/etc/cupsd.conf" -s "$dir/etc/cups-files.conf" \
    >"$dir/log/cupsd.out" 2>&1 &
  local pid=$!
  # cupsd writes its cache as it ends: the folder goes once it has ended.
  export CUPS_STOP="kill $pid 2>/dev/null; for _ in \$(seq 50); do kill -0 $pid 2>/dev/null || break; sleep 0.1; done; rm -f /etc/cups/cups-pdf-$id-1.conf /etc/cups/cups-pdf-$id-2.conf; rm -rf '$dir'"
  export CUPS_SERVER=$dir/cups.sock

  local up=
  for _ in $(seq 100); do
    lpstat -r 2>/dev/null | grep -q 'is running' && { up=1; break; }
    sleep 0.1
  done
  if [ -z "$up" ]; then
    echo "cups.sh: the scheduler did not start:" >&2
    cat "$dir/log/cupsd.out" "$dir/log/error_log" 2>/dev/null >&2
    return 1
  fi
  lpadmin -p KavriPDF -v "cups-pdf:/$id-1" -P "$ppd" -E &&
    lpadmin -p KavriPDF2 -v "cups-pdf:/$id-2" -P "$ppd" -E &&
    lpadmin -d KavriPDF || { echo "cups.sh: lpadmin failed" >&2; return 1; }

  export KAVRI_PRINTER=KavriPDF KAVRI_PDF_DIR=$dir/pdf1
  export KAVRI_PRINTER2=KavriPDF2 KAVRI_PDF_DIR2=$dir/pdf2
  echo "CUPS on $CUPS_SERVER, default printer $KAVRI_PRINTER writing to $KAVRI_PDF_DIR"
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  kavri_cups_start >&2 || exit 1
  for v in CUPS_SERVER CUPS_STOP KAVRI_PRINTER KAVRI_PDF_DIR KAVRI_PRINTER2 KAVRI_PDF_DIR2; do
    [ -n "${!v:-}" ] && printf 'export %s=%q\n' "$v" "${!v}"
  done
else
  kavri_cups_start
fi
