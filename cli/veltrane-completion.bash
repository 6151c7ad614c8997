# bash completion for veltrane                                 -*- shell-script -*-
# The tables below are written at build time from the tool's own help text and
# parameter table (veltrane-docgen), so a new option or control shows here
# without anyone editing this file.

@VELTRANE_GENERATED@
# Readline replaces only the text after the last word-break character; with
# "=" among them (the default), a value completed after "NAME=" or
# "--option=" must not repeat what comes before it.
_veltrane_after_equals() {
    [[ $COMP_WORDBREAKS == *=* ]]
}

_veltrane_audio_files() {
    _filedir "$_veltrane_extensions"
}

_veltrane_complete_control() {
    local cur=$1 name value
    if [[ $cur != *=* ]]; then
        COMPREPLY=($(compgen -W "${_veltrane_controls[*]}" -S = -- "$cur"))
        compopt -o nospace
        return
    fi
    name=${cur%%=*}
    value=${cur#*=}
    local values
    values=$(_veltrane_control_values "$name") || return
    COMPREPLY=($(compgen -W "$values" -- "$value"))
    if ! _veltrane_after_equals; then
        COMPREPLY=("${COMPREPLY[@]/#/$name=}")
    fi
}

_veltrane() {
    local cur prev words cword split
    _init_completion -s -n = || return

    # An option's value: after "--option VALUE" or in "--option=VALUE".
    local kind
    if kind=$(_veltrane_argument_kind "$prev"); then
        case $kind in
            control) _veltrane_complete_control "$cur" ;;
            file) _filedir ;;
            dir) _filedir -d ;;
            type) COMPREPLY=($(compgen -W "${_veltrane_types[*]}" -- "$cur")) ;;
            words\ *) COMPREPLY=($(compgen -W "${kind#words }" -- "$cur")) ;;
            words-or-file\ *)
                _filedir
                COMPREPLY+=($(compgen -W "${kind#words-or-file }" -- "$cur"))
                ;;
        esac
        return
    fi
    $split && return

    local i
    for ((i = 1; i < cword; i++)); do
        if [[ ${words[i]} == -- ]]; then
            _veltrane_audio_files
            return
        fi
    done
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "${_veltrane_options[*]}" -- "$cur"))
        return
    fi
    _veltrane_audio_files
} &&
    complete -F _veltrane veltrane

# ex: filetype=sh
