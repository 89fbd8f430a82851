# SPDX-License-Identifier: Apache-2.0
# bash completion for tarn_cmd, tarn_station, tarn_pack and tarn_sim: the
# options come from the program's own --help, so they never drift from it;
# an option's value (after "=") and other words complete as file names.
_tarn() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}
    COMPREPLY=()
    if [[ $cur == = ]]; then
        cur='' prev='='
    fi
    if [[ $prev == = ]]; then
        COMPREPLY=($(compgen -f -- "$cur"))
        return
    fi
    if [[ $cur == -* ]]; then
        local options
        options=$("${COMP_WORDS[0]}" --help 2>/dev/null | grep -o -- '--[a-z][a-z-]*=\?' | sort -u)
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
        if [[ ${#COMPREPLY[@]} -eq 1 && ${COMPREPLY[0]} == *= ]]; then
            compopt -o nospace
        fi
        return
    fi
    if [[ ${COMP_WORDS[0]##*/} == tarn_pack && $COMP_CWORD -eq 1 ]]; then
        COMPREPLY=($(compgen -W "create info verify extract" -- "$cur"))
        return
    fi
    COMPREPLY=($(compgen -f -- "$cur"))
}
complete -o filenames -F _tarn tarn_cmd tarn_station tarn_pack tarn_sim
