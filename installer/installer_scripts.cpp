/*
 * Builds the text of the installer's two shell scripts as byte arrays, with every path and value
 * passed as a single-quoted word. The install script copies the source to staging, checks it with
 * verify_tree against the expected entries, swaps it into the destination while keeping any
 * previous copy as a backup, checks again and refuses leftover user.* attributes. An EXIT trap
 * undoes the swap on any failure. The reopen helper waits for its parent pid to end, writes the
 * desktop entry, then retries launching the executable until a started process is seen running it.
 */
#include "installer_scripts.h"

#include <QFile>

namespace InstallerScripts {

// Each quote closes the word, adds an escaped quote and reopens it: it's becomes 'it'\''s'. Empty
// input gives '' so the word still exists.
QByteArray quote(const QByteArray& value)
{
    QByteArray quoted = value;
    quoted.replace('\'', "'\\''");
    return '\'' + quoted + '\'';
}

// Encodes with the file-name encoding so a path reaches the shell as the bytes the file system
// uses.
QByteArray quote(const QString& value)
{
    return quote(QFile::encodeName(value));
}

namespace {

// The checks compare the mode printed by stat -c %a as text, so entry.mode must be in that form
// (755, not 0755). A symbolic link fails wherever a directory or file is expected.
QByteArray verifyFunction(const std::vector<Bundle::Entry>& expected,
    const InstallerEnvironment::ScriptTools& tools)
{
    const QByteArray stat = quote(tools.stat);
    QByteArray text;
    text += "check_dir() {\n"
            "  [ -d \"$1\" ] && [ ! -L \"$1\" ] && [ \"$(" + stat + " -c %a -- \"$1\")\" = \"$2\" ]\n"
            "}\n";
    // sha256sum reading stdin prints the digest, two spaces and "-", hence the "$3  -" comparison
    // against entry.value.
    text += "check_file() {\n"
            "  [ -f \"$1\" ] && [ ! -L \"$1\" ] && [ \"$(" + stat + " -c %a -- \"$1\")\" = \"$2\" ] && "
            "[ \"$(" + quote(tools.sha256sum) + " < \"$1\")\" = \"$3  -\" ]\n"
            "}\n";
    text += "check_link() {\n"
            "  [ -L \"$1\" ] && [ \"$(" + quote(tools.readlink) + " -- \"$1\")\" = \"$2\" ]\n"
            "}\n";
    // The count makes the match exact: find prints one x per entry below $1 and wc -c counts them,
    // so three expected entries plus a stray file gives 4, not 3, and fails. Printing x rather
    // than names keeps newlines in names from skewing the count.
    text += "verify_tree() {\n"
            "  [ -d \"$1\" ] && [ ! -L \"$1\" ] || return 1\n"
            "  [ \"$(" + quote(tools.find) + " \"$1\" -mindepth 1 -printf x | " + quote(tools.wc)
        + " -c)\" = " + quote(QByteArray::number(qulonglong(expected.size()))) + " ] || return 1\n";
    for (const Bundle::Entry& entry : expected) {
        // The root stays "$1", expanded at call time, so one function checks both staging and
        // destination.
        const QByteArray path = "\"$1\"/" + quote(entry.path);
        switch (entry.type) {
        case 'd':
            text += "  check_dir " + path + ' ' + quote(entry.mode) + " || return 1\n";
            break;
        case 'f':
            text += "  check_file " + path + ' ' + quote(entry.mode) + ' ' + quote(entry.value) + " || return 1\n";
            break;
        // Any type other than 'd' or 'f' is checked as a link whose target text equals
        // entry.value.
        default:
            text += "  check_link " + path + ' ' + quote(entry.value) + " || return 1\n";
            break;
        }
    }
    text += "}\n";
    return text;
}

} // namespace

QByteArray install(const InstallPaths& paths, const std::vector<Bundle::Entry>& expected,
    const InstallerEnvironment::ScriptTools& tools)
{
    const QByteArray mv = quote(tools.mv);
    const QByteArray rm = quote(tools.rm);
    QByteArray script;
    // Any failing command, verify_tree included, ends the script and so runs rollback through the
    // EXIT trap.
    script += "set -e\n";
    script += "source=" + quote(paths.source) + '\n';
    script += "source_executable=" + quote(paths.sourceExecutable) + '\n';
    script += "destination=" + quote(paths.destination) + '\n';
    script += "destination_executable=" + quote(paths.destinationExecutable) + '\n';
    script += "staging=" + quote(paths.staging) + '\n';
    script += "backup=" + quote(paths.backup) + '\n';
    script += verifyFunction(expected, tools);
    // Both flags start at 0, so a rollback before the swap only removes staging. The INT and TERM
    // traps turn a signal into an exit so the EXIT trap still runs. The first cleanup removes any
    // leftover staging, which cp needs: copying into an existing folder would nest the source
    // inside it.
    script += "had_previous=0\n"
              "installed_new=0\n"
              "cleanup() {\n"
              "  " + rm + " -rf -- \"$staging\"\n"
              "}\n"
              // Runs once, to the end: nothing interrupts it and no failing step stops it.
              "rollback() {\n"
              "  trap '' INT TERM\n"
              "  trap - EXIT\n"
              "  set +e\n"
              "  if [ \"$installed_new\" = 1 ]; then\n"
              "    " + rm + " -rf -- \"$destination\"\n"
              "  fi\n"
              "  if [ \"$had_previous\" = 1 ] && [ -d \"$backup\" ]; then\n"
              "    " + mv + " \"$backup\" \"$destination\"\n"
              "  fi\n"
              "  cleanup\n"
              "}\n"
              "trap rollback EXIT\n"
              "trap 'exit 130' INT\n"
              "trap 'exit 143' TERM\n"
              "cleanup\n";
    // -a keeps the modes and links verify_tree compares, and the copy carries no extended
    // attributes.
    script += quote(tools.cp) + " -a --no-preserve=xattr -- \"$source\" \"$staging\"\n";
    script += "verify_tree \"$staging\"\n";
    // Each flag is set before its move, so an interruption between the two still rolls back.
    script += "if [ -e \"$destination\" ]; then\n"
              "  had_previous=1\n"
              "  " + mv + " \"$destination\" \"$backup\"\n"
              "fi\n"
              "installed_new=1\n" +
        mv + " \"$staging\" \"$destination\"\n";
    // Checked again because the moved tree is the one that stays.
    script += "verify_tree \"$destination\"\n";
    // getfattr prints nothing when no user.* attribute is found, without following links; any
    // output exits 1 and rolls back.
    script += "marks=$(" + quote(tools.getfattr) + " -h -R -P --absolute-names -m '^user[.]' -- \"$destination\")\n"
              "if [ -n \"$marks\" ]; then\n"
              "  exit 1\n"
              "fi\n";
    // The traps go first, so nothing after this point undoes the finished install. A failed backup
    // removal does not fail the script.
    script += "trap - EXIT INT TERM\n";
    script += rm + " -rf -- \"$backup\" || true";
    return script;
}

QByteArray openHelper()
{
    // field rejects empty or non-digit output and values over 15 digits, keeping later shell
    // arithmetic in range. Each launch is watched for up to 40 checks 0.05 s apart; a process that
    // ended counts only when setsid did not report 126 or 127. Otherwise it is killed and retried,
    // up to 40 attempts 0.25 s apart, then the helper exits 1. The desktop entry is written to a
    // .new file and moved over, and its failures are ignored.
    return "parent=\"$1\"\n"
           "application=\"$2\"\n"
           "executable=\"$3\"\n"
           "entry=\"$4\"\n"
           "entry_text=\"$5\"\n"
           "while /bin/kill -0 \"$parent\" 2>/dev/null; do\n"
           "  /bin/sleep 0.1\n"
           "done\n"
           "{ /bin/mkdir -p -- \"${entry%/*}\" && printf '%s\\n' \"$entry_text\" > \"$entry.new\""
           " && /bin/mv -f -- \"$entry.new\" \"$entry\"; } >/dev/null 2>&1 || true\n"
           // Bytes of a file as hex, and an unsigned field in a byte order, from an offset.
           "bytes() {\n"
           "  /usr/bin/od -An -v -t x1 -j \"$2\" -N \"$3\" -- \"$1\" 2>/dev/null | /usr/bin/tr -d ' \\n'\n"
           "}\n"
           "field() {\n"
           "  value=$(/usr/bin/od -An -v -t \"u$3\" -j \"$2\" -N \"$3\" --endian=\"$4\" -- \"$1\" 2>/dev/null | /usr/bin/tr -d ' \\n')\n"
           "  case \"$value\" in ''|*[!0-9]*) return 1 ;; esac\n"
           "  [ \"${#value}\" -le 15 ] && printf '%s' \"$value\"\n"
           "}\n"
           // Whether the kernel itself runs the file here, as a "#!" script or as an ELF program
           // for this machine (the class, byte order and machine of this shell's own program) with
           // its headers whole. Anything else execvp would hand to a shell. Sets kind.
           "runnable() {\n"
           "  kind=\n"
           "  [ -f \"$executable\" ] && [ -x \"$executable\" ] || return 1\n"
           "  case \"$(bytes \"$executable\" 0 4)\" in\n"
           "    2321*) kind=script; return 0 ;;\n"
           "    7f454c46) ;;\n"
           "    *) return 1 ;;\n"
           "  esac\n"
           "  own=\"/proc/$$/exe\"\n"
           "  ident=$(bytes \"$executable\" 4 2)\n"
           "  [ \"$ident\" = \"$(bytes \"$own\" 4 2)\" ] || return 1\n"
           "  [ \"$(bytes \"$executable\" 18 2)\" = \"$(bytes \"$own\" 18 2)\" ] || return 1\n"
           "  case \"$ident\" in\n"
           "    01*) header=52 table_at=28 table_width=4 ;;\n"
           "    02*) header=64 table_at=32 table_width=8 ;;\n"
           "    *) return 1 ;;\n"
           "  esac\n"
           "  case \"$ident\" in\n"
           "    *01) order=little ;;\n"
           "    *02) order=big ;;\n"
           "    *) return 1 ;;\n"
           "  esac\n"
           "  length=$(/usr/bin/wc -c < \"$executable\" 2>/dev/null) || return 1\n"
           "  case \"$length\" in ''|*[!0-9]*) return 1 ;; esac\n"
           "  [ \"$length\" -ge \"$header\" ] || return 1\n"
           "  type=$(field \"$executable\" 16 2 \"$order\") || return 1\n"
           "  [ \"$type\" = 2 ] || [ \"$type\" = 3 ] || return 1\n"
           "  entry_size=$(field \"$executable\" $((header - 10)) 2 \"$order\") || return 1\n"
           "  [ \"$entry_size\" = \"$(field \"$own\" $((header - 10)) 2 \"$order\")\" ] || return 1\n"
           "  entries=$(field \"$executable\" $((header - 8)) 2 \"$order\") || return 1\n"
           "  table=$(field \"$executable\" \"$table_at\" \"$table_width\" \"$order\") || return 1\n"
           "  [ \"$entries\" -ge 1 ] && [ $((table + entries * entry_size)) -le \"$length\" ] || return 1\n"
           "  kind=elf\n"
           "}\n"
           "attempt=0\n"
           "while [ \"$attempt\" -lt 40 ]; do\n"
           "  if runnable; then\n"
           "    /usr/bin/setsid \"$executable\" </dev/null >/dev/null 2>&1 &\n"
           "    started=$!\n"
           "    check=0\n"
           "    while [ \"$check\" -lt 40 ]; do\n"
           // An ELF program runs as the file itself (compared as a file: the folder may be a
           // link); a script runs as its interpreter with the file's path after it.
           "      if [ \"$kind\" = elf ]; then\n"
           "        if [ \"/proc/$started/exe\" -ef \"$executable\" ]; then\n"
           "          exit 0\n"
           "        fi\n"
           "      else\n"
           "        command_line=$(/usr/bin/tr '\\0' '\\n' < \"/proc/$started/cmdline\" 2>/dev/null)\n"
           "        first=${command_line%%\"\n\"*}\n"
           "        rest=${command_line#*\"\n\"}\n"
           "        second=${rest%%\"\n\"*}\n"
           "        if [ \"$second\" = \"$executable\" ] && [ \"$first\" != /usr/bin/setsid ]; then\n"
           "          exit 0\n"
           "        fi\n"
           "      fi\n"
           // Ended already: it ran unless setsid could not execute it, and only a file that is
           // still runnable counts.
           "      case \"$(/bin/cat \"/proc/$started/stat\" 2>/dev/null)\" in\n"
           "        ''|*') Z '*)\n"
           "          status=0\n"
           "          wait \"$started\" || status=$?\n"
           "          if [ \"$status\" != 126 ] && [ \"$status\" != 127 ] && runnable; then\n"
           "            exit 0\n"
           "          fi\n"
           "          break ;;\n"
           "      esac\n"
           "      check=$((check + 1))\n"
           "      /bin/sleep 0.05\n"
           "    done\n"
           "    /bin/kill \"$started\" 2>/dev/null || true\n"
           "  fi\n"
           "  attempt=$((attempt + 1))\n"
           "  /bin/sleep 0.25\n"
           "done\n"
           "exit 1";
}

} // namespace InstallerScripts
