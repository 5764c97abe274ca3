#include "cli/commandline.h"

namespace korva::cli
{

namespace
{

// korva-cli --help: the verbs, the options, the keys and the exit codes, as the
// README and the manual give them.
const QString kUsage = QStringLiteral(R"(Usage: korva-cli VERB [OPTIONS]

Reads and writes the configuration of a KORVA radio modem module on a serial
port.

Verbs:
  ports                      List the port numbers 1 to 15 with the device each
                             opens, then the serial ports the system lists.
  read                       Read the module's configuration and print it.
  write (--set KEY=VALUE ... | --profile FILE) [--dry-run] [--no-verify]
                             Read the module, apply the changes (keys not
                             given keep the module's values), write, read
                             back, verify: each differing field, then "all
                             fields match" or "N fields differ".
  verify (--set KEY=VALUE ... | --profile FILE)
                             Read the module and compare; write nothing.
  reset-defaults [--yes]     Set both addresses to 00000000 (other fields keep
                             the module's values), as the window's Reset
                             Defaults. Asks first (default No).
  provision --profile FILE [--port N|PATH ...]
            (--addresses FROM-TO | --local-address-from HEX8 |
             --keep-profile-address) [--count N] [--target N] [--log FILE]
            [--ledger SPEC]
  provision --job FILE [OPTIONS]
                             Program modules attached one after another: wait
                             for a module, take its address from the ledger,
                             write the profile, verify (one more write on a
                             difference), record it and print one JSON line
                             per unit, wait until it is removed, then the next.
                             Each --port is a slot of its own; all run at once.
  ledger status [--addresses FROM-TO]
                             The provisioning ledger's addresses by state and
                             by station, and the next free one (of FROM-TO);
                             the units' yield by station and by day, and the
                             failures by error class.
  ledger export [--format json|csv] [--since TIME] [--until TIME]
                [--station NAME] [--run ID]
                             Every run start, unit and run end record, one per
                             line (JSON Lines, or CSV with a header row), of
                             one station or run, timed from --since and before
                             --until (TIME: YYYY-MM-DD, or YYYY-MM-DDTHH:MM[:SS]
                             with an optional offset; --until of a day counts
                             that whole day).
  ledger check [--journal DIR|FILE]
                             Verify that no address was issued twice, that
                             every unit record agrees with its address and
                             every passed or failed address has its unit
                             record (exit 1 if not); list the reservations
                             whose outcome was never recorded; report the
                             journal's unit records the ledger lacks (a fault).
  ledger sync [--journal DIR|FILE] [--ledger-timeout SECONDS]
                             Carry the journal's records that the ledger lacks
                             into it (a record already there is not stored
                             twice) and say how many; exit 6 if one could not be.

Options:
  --port N|PATH              Port number 1 to 15 (the window's port map, [Ports]
                             entries included) or a device path. Default: the
                             window's stored port. provision takes it more than
                             once.
  --baud RATE                Line rate. Default: the window's stored rate,
                             else 38400.
  --band 433Mhz|868Mhz       Band for the frequency. Default: 433Mhz.
  --format text|json|hex     Output: an aligned table, one JSON object (a
                             valid --profile), or the 15-byte block in hex.
                             Default: text. ledger export: json or csv.
  --set KEY=VALUE            A value to write or verify; may be repeated.
  --profile FILE             Values from a JSON profile ("-" reads stdin; at
                             most 1 MiB).
  --dry-run                  write: print the packet as one hex line and the
                             fields that would change; write nothing.
  --no-verify                write: skip the comparison after the read-back (the
                             read-back itself is part of the write).
  --yes                      reset-defaults: do not ask.
  --local-address-from HEX8  provision: --addresses HEX8-FFFFFFFF.
  --count N                  provision: stop after N units written, over all
                             slots. Default: until Ctrl-C or SIGTERM.
  --target N                 provision: stop after N units passed, over all
                             slots. Default: until Ctrl-C or SIGTERM.
  --job FILE                 provision: the job file korva-station saves (the
                             profile, addresses, ledger, ports, names, count
                             and target); options given beside it override
                             its fields, and --port replaces its ports.
  --log FILE                 provision: append each unit's line to FILE too,
                             on the disk before the line is printed.
  --ledger FILE|URL          The ledger: an SQLite file, or a PostgreSQL server
                             as postgresql://user[:password]@host[:port]/db
                             (a socket folder: postgresql://user@/db?host=DIR).
                             Default: $XDG_DATA_HOME/KORVA/ledger.sqlite.
  --addresses FROM-TO        Local addresses from FROM to TO, 8 hex digits
                             each. provision: each unit takes the lowest one
                             the ledger never issued.
  --keep-profile-address     provision: every unit keeps the profile's local
                             address (no --addresses or --local-address-from).
  --reprovision              provision: a unit the ledger holds as passed is
                             written again under its recorded address.
  --station NAME             provision: recorded. Default: the host name.
                             ledger export: that station's runs only.
  --operator NAME            provision: recorded. Default: the login name.
                             Names are UTF-8 without control characters.
  --order NAME               provision: an order or lot name recorded with the
                             run.
  --no-color                 provision: draw the view without colours (so does
                             the environment variable NO_COLOR).
  --on-unit CMD              provision: run CMD with /bin/sh after each unit,
                             its record on stdin; never waited for.
  --on-unit-timeout SECONDS  provision: end CMD and every process it started
                             after this long. Default: 30.
  --on-unit-required         provision: a unit that passed waits for CMD and
                             fails unless CMD exits 0.
  --ledger-timeout SECONDS   provision, ledger sync: give up a ledger call that
                             has not ended after this long (exit 6; the journal
                             keeps the unit). Default: 10.
  --journal DIR|FILE         ledger check, ledger sync: the journal to read.
                             Default: $XDG_DATA_HOME/KORVA/journal.
  --timeout MS               Wait this long for an answer to end. Default: 1000.
  --retries N                Try a read with no or a short answer again N times.
                             Default: 1.
  --trace                    Print every byte each way, with a millisecond
                             timestamp, on stderr.
  -q, --quiet                Print only the result and errors.
  -h, --help                 Print this help.
  --version                  Print the version.

Keys: destination-address, local-address (8 hex digits, or four bytes separated
by spaces or colons), band, rf-frequency (MHz), tx-power, rssi-threshold,
tx-packet-size, rx-packet-size, rf-tx-speed. Values as the window's lists show
them ("0 dBm", "9600 bps"), in any case; tx-power, rssi-threshold and
rf-tx-speed also take a code written out ("0x16"), as read prints one the list
does not hold. A key given twice with two values is refused, and so is an
empty value for any option.

Exit codes:
  0  done (provision: every unit ok)
  1  verify found a difference (each differing field is printed); provision:
     a unit failed
  2  usage error or a value refused (nothing written)
  3  the port could not be opened
  4  no answer or a short answer after the retries
  5  the device failed during the operation
  6  the ledger, the journal, the log, stdout or stderr could not be opened,
     read or written whole, or the ledger did not answer within its bound;
     the run stopped there with the module in data mode (provision: also when
     a unit's record is in the journal only)
  7  provision: the address range ran out before --count
  8  reset-defaults was answered No (nothing written)
  128+N  stopped by signal N (SIGHUP 129, SIGINT 130, SIGQUIT 131, SIGTERM
         143) after the step under way; the module is back in data mode
         (provision: 0 or 1, by its units). Ctrl-Z (SIGTSTP) takes effect
         once the module is back in data mode.
)");

} // namespace

QString helpText()
{
    return kUsage;
}

} // namespace korva::cli
