#pragma once

#include <QString>

// Why a path that was to be run as the client is no program to run, in a few words ("no such
// file", "not executable"), for a message that says more than "not found". The link itself only
// knows that it found nothing runnable there.
QString WhyNotRunnable(const QString& path);
