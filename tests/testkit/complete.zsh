# Completes command lines in a real interactive zsh, the way a user's TAB does,
# and prints for each line the words offered: sorted, blank-separated.
# Usage: zsh -f complete.zsh FPATH_DIR < LINES   (one command line per input line)
emulate -R zsh
zmodload zsh/zpty || exit 2
export LC_ALL=C HITS=$HOME/.hits
local dir=$1 setup=$HOME/.complete-setup.zsh line out
integer n=0
: >| $HITS

# Every word a completion function adds is written to $HITS as well; calls that
# only fill an array (-O, -A, -D) add nothing and pass straight through.
cat >| $setup <<'SETUP'
PS1='> ' RPS1= PS2=
LISTMAX=100000
zstyle ':completion:*' list-prompt ''
autoload -Uz compinit && compinit -u -D
compadd() {
    if [[ " ${(j: :)@[1,(i)--]} " == *\ -[OAD]\ * ]]; then
        builtin compadd "$@"
        return
    fi
    local -a added
    builtin compadd -O added "$@"
    (( $#added )) && print -rl -- "${added[@]}" >> $HITS
    builtin compadd "$@"
}
SETUP

zpty z TERM=xterm zsh -f -i
zpty -w z "fpath=(${(q)dir} \$fpath); source ${(q)setup}; print -r -- READY\$((1))"
# Keys typed before the line editor reads would meet the terminal's own line
# editing, which takes Ctrl-U for itself: wait for the editor to switch on
# bracketed paste, its last step before it reads.
ready=$'\e''\[\?2004h*'
zpty -r z out "*READY1[^0-9]*$ready" || exit 3
while IFS= read -r line; do
    (( ++n ))
    : >| $HITS
    # TAB completes, Ctrl-U clears the line, and the marker says the shell is done.
    zpty -n -w z "$line"$'\t\x15'
    zpty -w z "print -r -- DONE\$(($n))"
    zpty -r z out "*DONE${n}[^0-9]*$ready" || exit 4
    print -r -- ${(j: :)${(ou)${(f)"$(<$HITS)"}}}
done
zpty -w z exit
zpty -d z
