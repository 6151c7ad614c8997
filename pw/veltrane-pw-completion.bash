# bash completion for veltrane-pw                              -*- shell-script -*-
# The tables below are written at build time from the program's own help
# text, the parameter table and the plugin's presets (veltrane-docgen).

@VELTRANE_GENERATED@
_veltrane_pw() {
    local cur prev words cword split
    _init_completion -s -n = || return

    if _veltrane_pw_argument_kind "$prev" >/dev/null; then
        return # a node, a server name, seconds: nothing to offer
    fi
    $split && return
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "${_veltrane_pw_options[*]}" -- "$cur"))
        return
    fi

    # The command: the first word that is neither an option nor its value.
    local i command="" arguments=0
    for ((i = 1; i < cword; i++)); do
        if [[ ${words[i]} == -* ]]; then
            [[ ${words[i]} != *=* ]] && _veltrane_pw_argument_kind "${words[i]}" >/dev/null && ((i++))
            continue
        fi
        if [[ -z $command ]]; then
            command=${words[i]}
        else
            ((arguments++))
        fi
    done

    case $command in
        "")
            COMPREPLY=($(compgen -W "${_veltrane_pw_commands[*]}" -- "$cur"))
            ;;
        set)
            if [[ $cur != *=* ]]; then
                COMPREPLY=($(compgen -W "${_veltrane_pw_controls[*]}" -S = -- "$cur"))
                compopt -o nospace
            else
                local values
                values=$(_veltrane_pw_control_values "${cur%%=*}") || return
                COMPREPLY=($(compgen -W "$values" -- "${cur#*=}"))
                [[ $COMP_WORDBREAKS == *=* ]] || COMPREPLY=("${COMPREPLY[@]/#/${cur%%=*}=}")
            fi
            ;;
        get)
            COMPREPLY=($(compgen -W "${_veltrane_pw_controls[*]}" -- "$cur"))
            ;;
        preset)
            # One preset, in any case; each offered as the shell must read it.
            ((arguments == 0)) || return
            local p
            for p in "${_veltrane_pw_presets[@]}"; do
                [[ ${p,,} == "${cur,,}"* ]] && COMPREPLY+=("$(printf '%q' "$p")")
            done
            ;;
    esac
} &&
    complete -F _veltrane_pw veltrane-pw

# ex: filetype=sh
