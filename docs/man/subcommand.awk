# One CLI11 subcommand's --help as roff for a help2man include file: a
# subsection headed by the usage, the description, then one tagged paragraph
# per argument and option. -h,--help and the shared footer are left out.

function roff(text) {
    gsub(/\\/, "\\e", text)
    if (text ~ /^[.']/) {
        text = "\\&" text
    }
    return text
}

# "--watch SECONDS" -> the name in bold, the rest as it is.
function tag(text,    parts, n, first, out, i) {
    n = split(roff(text), parts, " ")
    first = parts[1]
    gsub(/-/, "\\-", first)
    out = "\\fB" first "\\fR"
    for (i = 2; i <= n; ++i) {
        out = out " " parts[i]
    }
    return out
}

NR == 1 { description = $0; next }

/^Usage:/ {
    usage = $0
    sub(/^Usage: [^ ]*/, name, usage)
    printf ".SS \"%s\"\n%s\n", usage, roff(description)
    next
}

/^(Positionals|Options):$/ { inList = 1; next }

inList && /^  [^ ]/ {
    line = substr($0, 3)
    # The name column ends at the first run of two spaces.
    split_at = match(line, /  +/)
    if (split_at) {
        name_part = substr(line, 1, split_at - 1)
        text = substr(line, split_at + RLENGTH)
    } else {
        name_part = line
        text = ""
    }
    if (name_part ~ /^-h,--help$/) {
        next
    }
    printf ".TP\n%s\n", tag(name_part)
    if (text != "") {
        print roff(text)
    }
    next
}

# A description too long for its column comes on the next line, indented.
inList && /^    +[^ ]/ { sub(/^ +/, ""); print roff($0); next }

!NF { next }

# The first unindented line after the lists is the shared footer: stop.
inList { exit }
