# powershell completion for @PROGRAM@
# Load it with:  @PROGRAM@ completion powershell | Out-String | Invoke-Expression

Register-ArgumentCompleter -Native -CommandName @PROGRAM_QUOTED@ -ScriptBlock {
    param($wordToComplete, $commandAst, $cursorPosition)
    $children = @{
@CHILDREN@
    }
    $offers = @{
@OFFERS@
    }
    $valueFlags = @{
@VALUES@
    }
    $typed = @($commandAst.CommandElements | Where-Object { $_.Extent.EndOffset -lt $cursorPosition } | ForEach-Object { $_.ToString() })
    $node = ''
    $skip = $false
    $values = @()
    foreach ($word in ($typed | Select-Object -Skip 1)) {
        if ($skip) { $skip = $false; continue }
        $key = "${node}:$word"
        if ($children.ContainsKey($key)) { $node = $children[$key] }
        elseif ($valueFlags.ContainsKey($key)) { $skip = $true; $values = $valueFlags[$key] }
    }
    # A value flag's known values, or nothing for free text.
    $list = if ($skip) { $values } elseif ($wordToComplete.StartsWith('-')) { $offers[$node] } else { $offers["commands:$node"] }
    foreach ($offer in @($list)) {
        # A command without subcommands has no list: @($null) still holds one element.
        if (-not $offer) { continue }
        $word, $description = $offer -split "`t", 2
        # A completion result needs a tooltip: the word itself when there is no description.
        if (-not $description) { $description = $word }
        if ($word.StartsWith($wordToComplete)) {
            [System.Management.Automation.CompletionResult]::new($word, $word, 'ParameterValue', $description)
        }
    }
}
