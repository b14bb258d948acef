# bash completion for vkrctl.
#
# The subcommands, their options and arguments are read from vkrctl's own
# --help when they are needed, so that the completion follows the program:
# a new option or subcommand completes without a change here. An option or
# argument whose type is FILE completes file names.

# The name column of one section ("Options:", "Positionals:", "Subcommands:")
# of a CLI11 help text, one entry a line.
_vkrctl_column()
{
    local line on=0
    while IFS= read -r line; do
        if [[ $line == "$2:" ]]; then
            on=1
        elif ((on)); then
            [[ $line == "  "[!\ ]* ]] || break
            line=${line#  }
            printf '%s\n' "${line%%  *}"
        fi
    done <<<"$1"
}

# Whether a type column ("TEXT:FILE REQUIRED", "FILE") names a file.
_vkrctl_is_file()
{
    [[ " $1 " =~ [\ :]FILE[\ ] ]]
}

_vkrctl()
{
    local cur prev words cword
    _init_completion || return

    local sub="" i
    for ((i = 1; i < cword; i++)); do
        if [[ ${words[i]} != -* ]]; then
            sub=${words[i]}
            break
        fi
    done

    local help name type options=()
    help=$("$1" ${sub:+"$sub"} --help 2>/dev/null)

    # The options; a value after one that takes a file.
    local -A takes=()
    while read -r name type; do
        local n
        for n in ${name//,/ }; do
            options+=("$n")
            takes[$n]=$type
        done
    done < <(_vkrctl_column "$help" Options)

    if [[ $prev == -* && -n ${takes[$prev]} ]]; then
        _vkrctl_is_file "${takes[$prev]}" && _filedir
        return
    fi
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "${options[*]}" -- "$cur"))
        return
    fi
    if [[ -z $sub ]]; then
        COMPREPLY=($(compgen -W "$(_vkrctl_column "$help" Subcommands | awk '{ print $1 }')" -- "$cur"))
        return
    fi

    # Which positional argument is being typed: count those before it.
    local position=0
    for ((i = i + 1; i < cword; i++)); do
        if [[ ${words[i]} == -* ]]; then
            [[ -n ${takes[${words[i]}]} ]] && ((i++))
        else
            ((position++))
        fi
    done
    while read -r name type; do
        if ((position-- == 0)); then
            _vkrctl_is_file "$type" && _filedir
            break
        fi
    done < <(_vkrctl_column "$help" Positionals)
} &&
    complete -F _vkrctl vkrctl
