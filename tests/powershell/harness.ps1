# Runs the runner script under PowerShell 7 with New-Object and Start-Sleep shadowed by
# functions of this harness (a function takes precedence over a cmdlet of the same name) and
# [System.Diagnostics.Stopwatch] by a class of its own (a type accelerator is resolved before
# the type of that name), so that no COM is needed and the clock is the harness's own: each
# pause advances it exactly, and each automation call by 10 ms. Get-Date throws: the runner
# must not time itself by the wall clock, which daylight saving moves.
#
#   pwsh -NoProfile -File harness.ps1 SCRIPT CASE_JSON
# CASE_JSON describes the Photoshop that answers, as the stand-in host is configured:
#   answering  ProgIDs that give an object ("*": every one)
#   busyMs     every call is turned away until this much time has passed
#   busyCode   the HRESULT a call turned away comes back with: RPC_E_CALL_REJECTED (-2147418111),
#              or RPC_E_SERVERCALL_RETRYLATER (-2147417846)
#   fails      DoJavaScriptFile raises an error
#   document   a document is open (else the script's value is ERR_NO_DOC)
#   constrained  the script runs in Constrained Language mode, as an AppLocker or WDAC policy
#              makes PowerShell run it
# Prints one JSON object: the exit status, the tries, the arguments after the path of each
# DoJavaScriptFile call ("arguments=null mode=1"; "none" for one left out), and the time the
# run took, in ms.
param([string]$Script, [string]$CaseFile)

$case = Get-Content -Raw -LiteralPath $CaseFile | ConvertFrom-Json
$global:kxTries = [System.Collections.Generic.List[string]]::new()
$global:kxCalls = [System.Collections.Generic.List[string]]::new()
$global:kxStart = [datetime]::new(2000, 1, 1)
$global:kxClock = $global:kxStart
$global:kxCase = $case

function global:Get-Date { throw 'the runner read the wall clock' }
class KxStopwatch {
    static [object] StartNew() {
        $watch = [pscustomobject]@{ Started = $global:kxClock }
        $watch | Add-Member ScriptProperty ElapsedMilliseconds {
            [long]($global:kxClock - $this.Started).TotalMilliseconds
        }
        return $watch
    }
}
[psobject].Assembly.GetType('System.Management.Automation.TypeAccelerators')::Add(
    'System.Diagnostics.Stopwatch', [KxStopwatch])
function global:Start-Sleep {
    param([int]$Milliseconds)
    $global:kxClock = $global:kxClock.AddMilliseconds($Milliseconds)
}
function global:KxBusy {
    ($global:kxClock - $global:kxStart).TotalMilliseconds -lt $global:kxCase.busyMs
}
function global:KxCall {
    $global:kxClock = $global:kxClock.AddMilliseconds(10)
}
function global:KxDescribe($bound, $name) {
    if (-not $bound.ContainsKey($name)) { return 'none' }
    $value = $bound[$name]
    if ($null -eq $value) { return 'null' }
    if ($value -is [array]) { return 'array' }
    return "$value"
}
function global:New-Object {
    param([string]$ComObject)
    KxCall
    $answering = @($global:kxCase.answering)
    if (-not ($answering -contains '*' -or $answering -contains $ComObject)) {
        $global:kxTries.Add("$ComObject none")
        # REGDB_E_CLASSNOTREG, as New-Object reports a class that nobody serves.
        throw [System.Runtime.InteropServices.COMException]::new('Class not registered', -2147221164)
    }
    if (KxBusy) {
        $global:kxTries.Add("$ComObject busy")
        throw [System.Runtime.InteropServices.COMException]::new('Call was rejected by callee.', $global:kxCase.busyCode)
    }
    $application = [pscustomobject]@{ Id = $ComObject }
    $application | Add-Member ScriptMethod DoJavaScriptFile {
        param([string]$Path, $Arguments, $Mode)
        KxCall
        $global:kxCalls.Add(('arguments={0} mode={1}' -f (KxDescribe $PSBoundParameters 'Arguments'),
                             (KxDescribe $PSBoundParameters 'Mode')))
        if (KxBusy) {
            $global:kxTries.Add("$($this.Id) busy")
            throw [System.Runtime.InteropServices.COMException]::new('Call was rejected by callee.', $global:kxCase.busyCode)
        }
        if (-not (Test-Path -LiteralPath $Path)) {
            $global:kxTries.Add("$($this.Id) error")
            throw [System.Runtime.InteropServices.COMException]::new('cannot read the JSX file', -2147467259)
        }
        if ($global:kxCase.fails) {
            $global:kxTries.Add("$($this.Id) error")
            # DISP_E_EXCEPTION, as an error inside the script comes back.
            throw [System.Runtime.InteropServices.COMException]::new('the script failed', -2147352567)
        }
        $global:kxTries.Add("$($this.Id) ran")
        if ($global:kxCase.document) { return 'C:\saved.png' }
        return 'ERR_NO_DOC'
    }
    return $application
}

if ($case.constrained) {
    # One way only: the rest of this harness runs in it too, so it prints a hashtable, one of
    # the core types that mode allows.
    $ExecutionContext.SessionState.LanguageMode = 'ConstrainedLanguage'
}
& $Script
$status = $LASTEXITCODE
@{
    exit = $status
    tries = @($global:kxTries)
    calls = @($global:kxCalls)
    ms = ($global:kxClock - $global:kxStart).TotalMilliseconds
} | ConvertTo-Json -Compress
