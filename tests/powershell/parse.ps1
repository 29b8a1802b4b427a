# Parses the runner script with PowerShell's own parser and prints, as JSON, the errors it
# found and the value of the single-quoted literal assigned to $jsxPath.
#   pwsh -NoProfile -File parse.ps1 SCRIPT
param([string]$Script)
$tokens = $null
$errors = $null
$ast = [System.Management.Automation.Language.Parser]::ParseFile($Script, [ref]$tokens, [ref]$errors)
$assignment = $ast.Find({
        param($node)
        $node -is [System.Management.Automation.Language.AssignmentStatementAst] -and
        $node.Left.VariablePath.UserPath -eq 'jsxPath'
    }, $true)
$literal = $assignment.Right.Expression
[pscustomobject]@{
    errors = @($errors | ForEach-Object { $_.Message })
    kind = "$($literal.StringConstantType)"
    value = $literal.Value
} | ConvertTo-Json -Compress
