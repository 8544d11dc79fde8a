#pragma once

#include <QString>
#include <QStringList>
#include <vector>

#include "runner/result.h"

// Writes a JUnit XML report: one test suite, one test case per scenario in the order given. A
// failed step or a scenario past its time is a <failure>; a client that could not start, a file
// that was refused or an interrupted run is an <error>; a scenario that never ran is <skipped>.
// Each test case that ran carries the run's end as the transcript shows it (the client's lines as
// shown, the inputs, restarts and steps with their times) in <system-out>; a failure's text ends
// with its transcript too. The report is XML 1.0
// whatever the names, messages and lines hold: what XML cannot carry is written as an escape.
// Written whole or not at all; a report already there is only ever replaced by a whole one.
// Returns an empty text, or what went wrong.
QString WriteJUnit(const QString& path, const std::vector<ScenarioResult>& results, double seconds,
                   const QString& suite);

// Whether a report can be written at `path`, asked before anything runs: an empty text, or why
// not. Nothing is left behind, and a report already there is untouched.
QString ProbeJUnit(const QString& path);

// The report's text.
QByteArray JUnitText(const std::vector<ScenarioResult>& results, double seconds,
                     const QString& suite);

// A test case's class as viewers read it: the scenario file's path from the current folder,
// without its extension, its folders joined by dots ("tests/blink.yaml": "tests.blink").
QString JUnitClassName(const QString& file);
// The suite's name without --junit-suite: the folder that holds the scenarios (the one folder
// every file is in), by its name.
QString DefaultSuiteName(const QStringList& files);
// The suite's name: --junit-suite's `given`, or else the default for the files.
QString SuiteName(const QString& given, const QStringList& files);
