@echo off
rem SPDX-License-Identifier: MIT
rem picoamp-bench.cmd [SETTING=VALUE ...] -- PROGRAM [ARGUMENT ...]
rem picoamp-bench.cmd status ^| power-cycle ^| stop [SETTING=VALUE ...]
rem
rem Runs the Windows program PROGRAM on the simulated GPIB bench, with each SETTING set for it.
rem A program looks for its GPIB driver beside itself and in the system folders, where a real driver
rem lives, so the simulated one is never put beside a program for good: PROGRAM runs from a
rem temporary folder that holds a copy of it and of the simulated driver from bench\, and the folder
rem is removed when it ends. PROGRAM's own folder is put first on PATH for its other DLLs. The
rem shared bench's server runs from bench\ (PICOAMP_BENCH_SERVER tells the driver's copy), never from
rem the temporary folder, which could not be removed while it runs.
rem status, power-cycle and stop act on the shared benches: the server program does them.
rem
rem cmd splits an argument at "=", so SETTING=VALUE arrives as two; a value with "," ";" "=" or
rem spaces in it must be quoted whole: "GPIB_SIM_FAIL=ibwrt#4=6/4100,ibonl#1=2".
rem Exit status: PROGRAM's own; 125 a wrong setting or no PROGRAM, 127 PROGRAM not found.
setlocal EnableExtensions DisableDelayedExpansion

rem Every setting the simulated driver reads.
if /i "%~1"=="status" goto command
if /i "%~1"=="power-cycle" goto command
if /i "%~1"=="stop" goto command

set "known= GPIB_SIM_RESISTANCE GPIB_SIM_OFFSET GPIB_SIM_NOISE GPIB_SIM_SEED GPIB_SIM_ADDRESS GPIB_SIM_OTHER_DEVICES GPIB_SIM_POWER GPIB_SIM_BENCH GPIB_SIM_REAL_TIME GPIB_SIM_SHARED GPIB_SIM_IDLE GPIB_SIM_TRANSCRIPT GPIB_SIM_REPLY GPIB_SIM_FAIL GPIB_SIM_COUNT "

:setting
if [%1]==[] goto usage
if "%~1"=="--" goto program
set "pair=%~1"
set "name="
set "value="
for /f "tokens=1,* delims==" %%a in ("%pair%") do (
  set "name=%%a"
  set "value=%%b"
)
if not defined name goto usage
if "%name%"=="%pair%" (
  rem Unquoted: the value is the next argument.
  if [%2]==[] goto usage
  set "value=%~2"
  shift
)
call set "others=%%known: %name% =%%"
if "%others%"=="%known%" (
  echo picoamp-bench: unknown setting '%name%'; the bench knows%known%1>&2
  exit /b 125
)
set "%name%=%value%"
shift
goto setting

:program
shift
if [%1]==[] goto usage
set "program="
if exist "%~1" set "program=%~f1"
if not defined program set "program=%~$PATH:1"
if not defined program if exist "%~1.exe" set "program=%~f1.exe"
if not defined program (
  echo picoamp-bench: cannot find '%~1' 1>&2
  exit /b 127
)
for %%p in ("%program%") do (
  set "file=%%~nxp"
  set "folder=%%~dpp"
)
rem A folder of this run's own: programs launched at the same moment draw the same %RANDOM% (Wine's
rem cmd draws the same numbers in every run), so a name another run holds is passed over. mkdir
rem either makes the folder or fails; ERRORLEVEL is cleared first, as a mkdir that succeeds leaves
rem it as it was. Each step is checked by its result, not by || (not every cmd sets it for mkdir).
set "tries=0"
:folder
set /a "tries+=1"
if %tries% gtr 50 (
  echo picoamp-bench: cannot make a folder of its own in %TEMP% 1>&2
  exit /b 125
)
set "work=%TEMP%\picoamp-bench-%RANDOM%%RANDOM%"
(call )
mkdir "%work%" 2>nul
if errorlevel 1 goto folder
if not exist "%work%\" goto folder
copy /y "%program%" "%work%\" >nul
copy /y "%~dp0bench\*.dll" "%work%\" >nul
if not exist "%work%\%file%" goto failed
for %%d in ("%~dp0bench\*.dll") do if not exist "%work%\%%~nxd" goto failed
set "PATH=%folder%;%PATH%"
set "PICOAMP_BENCH_SERVER=%~dp0bench\picoamp-bench-server.exe"

set "arguments="
:argument
shift
if [%1]==[] goto run
set arguments=%arguments% %1
goto argument

:run
"%work%\%file%"%arguments%
set "status=%ERRORLEVEL%"
rmdir /s /q "%work%"
exit /b %status%

:failed
echo picoamp-bench: cannot copy the program and the simulated driver to %work% 1>&2
rmdir /s /q "%work%"
exit /b 125

:command
"%~dp0bench\picoamp-bench-server.exe" %*
exit /b %ERRORLEVEL%

:usage
echo usage: picoamp-bench.cmd [SETTING=VALUE ...] -- PROGRAM [ARGUMENT ...] 1>&2
echo        picoamp-bench.cmd status ^| power-cycle ^| stop [SETTING=VALUE ...] 1>&2
exit /b 125
