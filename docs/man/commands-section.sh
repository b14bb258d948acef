#!/bin/sh
# Writes a help2man include file whose COMMANDS section is every subcommand's
# own --help (usage, description, arguments, options), so that the man page
# of a CLI11 program with subcommands says no more and no less than the
# program. Usage: commands-section.sh PROGRAM OUTPUT
set -eu
program=$1
name=$(basename "$program")
here=$(dirname "$0")
exec >"$2"

echo '[COMMANDS]'
# The subcommand names: the first word of each line of the Subcommands block.
"$program" --help | awk '/^Subcommands:/ { on = 1; next } on && !NF { exit } on { print $1 }' |
    while read -r sub; do
        "$program" "$sub" --help | awk -v name="$name" -f "$here/subcommand.awk"
    done
