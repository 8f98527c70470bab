// Start-up time of the operator window against a bare Qt window: each program is launched
// offscreen until its first show event (then it quits), N times, alternating. The ratio is the
// median of the N pairs' ratios, each pair launched back to back, so a drift in the machine's
// speed during the run moves both halves of a pair alike. Every launch runs on one processor:
// processors of one machine can differ in speed by a fifth, and a pair split across two would
// measure that instead. Prints
// "RATIO window_start_vs_bare_window <value>".
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTextStream>
#include <algorithm>
#include <cstdio>
#include <sched.h>

namespace {

double launchMs(const QString& program)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::MergedChannels);
    QElapsedTimer timer;
    timer.start();
    process.start(program, {});
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0) {
        std::fprintf(stderr, "%s did not start and quit cleanly:\n%s\n", qPrintable(program),
            process.readAll().constData());
        std::exit(1);
    }
    return double(timer.nsecsElapsed()) / 1e6;
}

double median(QList<double> v)
{
    std::sort(v.begin(), v.end());
    const qsizetype n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // A smoke run (NIVRA_BENCH_SMOKE, bench/run --smoke) launches one pair.
    int runs = qEnvironmentVariableIsSet("NIVRA_BENCH_SMOKE") ? 1 : 41;
    for (const QString& arg : QCoreApplication::arguments().mid(1)) {
        if (arg.startsWith(QLatin1String("--runs=")))
            runs = std::max(1, arg.mid(7).toInt());
        // Other options (those of the common benchmark runner) do not apply here.
    }
    // Launched programs inherit this.
    if (const int cpu = sched_getcpu(); cpu >= 0) {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        if (sched_setaffinity(0, sizeof one, &one) != 0)
            std::perror("sched_setaffinity");
    }
    const QString dir = QCoreApplication::applicationDirPath() + u'/';
    const QString window = dir + QStringLiteral("bench_app_window");
    const QString bare = dir + QStringLiteral("bench_app_bare_window");

    // One untimed launch of each, so neither pays for a cold file cache.
    launchMs(window);
    launchMs(bare);
    QList<double> windowMs, bareMs, ratios;
    for (int i = 0; i < runs; ++i) {
        windowMs.append(launchMs(window));
        bareMs.append(launchMs(bare));
        ratios.append(windowMs.last() / bareMs.last());
    }
    QTextStream out(stdout);
    out << "window_start_median_ms " << median(windowMs) << "\n";
    out << "bare_window_start_median_ms " << median(bareMs) << "\n";
    out << "runs " << runs << "\n";
    out << "RATIO window_start_vs_bare_window " << QString::number(median(ratios), 'f', 3) << "\n";
    return 0;
}
