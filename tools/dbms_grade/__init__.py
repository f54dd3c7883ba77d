"""dbms-grade: runs a class's dbms sessions against a reference session and reports.

Usage: dbms-grade [OPTIONS] [--] REFERENCE SUBMISSION...

A submission (and the reference) is a session file, or a folder that holds one session file
(its one file whose name does not end in .txt) beside the database files it opens. Every
argument after the reference is a submission, even one that begins with "-". Every run gets
a private temporary directory holding a copy of its folder (symbolic links and special files
left out) and of the --files, limits on time, memory, CPU time, file size and processes, runs
inside bubblewrap (no network, nothing of the machine but the program) where it is
installed, and goes through `dbms --echo --confine DIR`, one statement at a time, so that
OPEN and SAVE find their files in that directory only. Runs are compared with the
reference's run by one of three modes, and each submission gets one status:

  ok              the run matches the reference's
  differs         it does not (the first difference says where)
  ended-early     a statement error ended the run with status 1; the reference's did not end so
  timeout         the run was still going when the time limit passed
  crashed         the run ended by a signal or with an exit status other than 0 and 1
  output-limit    the run printed more than --max-output, or wrote a file larger than that
  bad-submission  the submission could not be run (no session file, or several; a file that
                  cannot be read or copied)

Exit status: 0 when every submission is ok, 1 otherwise, 2 on bad usage or when the reference
itself cannot be run or is not fit to grade against (it ends early, exits other than 0,
shows nothing, or an OPEN of it opens nothing).

The package's modules, by concern: common (what they all share), reporting (the words and
escapes of what is shown, the table, the summary, the CSV and results.json), copying
(submissions, their private copies and the bubblewrap command), running (one run of dbms),
comparing (relations, the modes, grades and diffs) and cli (the command line and exit
statuses). Every name of them is a name of the package too, so that what loads dbms-grade as a module
(tests/grading/check_words.py) finds them all there.
"""

from .common import *  # noqa: F401,F403
from .reporting import *  # noqa: F401,F403
from .copying import *  # noqa: F401,F403
from .running import *  # noqa: F401,F403
from .comparing import *  # noqa: F401,F403
from .cli import *  # noqa: F401,F403
