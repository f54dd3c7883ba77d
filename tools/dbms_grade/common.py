"""What the modules of dbms-grade share: the shell's prompt and display lines, the report's
columns, the dump's name, the limits of a diff and bad usage."""


PROMPT = b"Enter DBMS Commands: "
LONG_LINE = b"-" * 26
SHORT_LINE = b"-" * 13
COLUMNS = ("submission", "status", "score", "exit_status", "ended_at_line", "first_difference")
# The CSV's columns (then one per question): the table's, the maximum and what the private
# copy left out.
CSV_COLUMNS = (
    "submission", "status", "score", "max", "exit_status", "ended_at_line", "first_difference",
    "left_out",
)
QUOTE_LIMIT = 60
# The dump's name in a run's directory: OPEN and SAVE name only files ending in .txt, so no
# session can name it, and no copied file of that name is kept.
DUMP_NAME = ".dbms-grade-catalog.jsonl"
# What dbms says on standard error when its dump could not be written whole.
DUMP_CUT = b"could not write the dump"
# A diff reads at most this many lines of each transcript, and is cut at DIFF_BYTES.
DIFF_LINES = 20000
DIFF_BYTES = 1 << 20


class UsageError(Exception):
    """Bad usage: the message is printed and the exit status is 2."""
