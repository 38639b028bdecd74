# fish completion for @PROGRAM@
# Load it with:  @PROGRAM@ completion fish | source

function __orvanta_cli_node
    set -l node ''
    set -l value 0
    set -l words (commandline -opc)
    set -e words[1]
    for word in $words
        if test $value = 1
            set value 0
            continue
        end
        switch "$node:$word"
@WALK@
        end
    end
    echo $node
end

function __orvanta_cli_at
    set -l node (__orvanta_cli_node)
    test "$node" = "$argv[1]"
end

complete -c @PROGRAM@ -f
@OFFERS@
