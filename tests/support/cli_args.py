"""The tool refuses an option given twice; tests build a command from a base
and the options a case changes, and this keeps each option once: the last."""


def stated_once(args):
    """args with each option (and its value) kept only where it last appears;
    --no-NAME and --NAME are one option."""
    args = [str(a) for a in args]
    groups = []  # (option name, the words)
    i = 0
    while i < len(args):
        word = args[i]
        if word.startswith("--"):
            takes_value = i + 1 < len(args) and not args[i + 1].startswith("--")
            words = args[i:i + 2] if takes_value else [word]
            name = word[2:].removeprefix("no-")
            groups.append((name, words))
            i += len(words)
        else:
            groups.append((None, [word]))
            i += 1
    last = {name: at for at, (name, _) in enumerate(groups) if name is not None}
    return [w for at, (name, words) in enumerate(groups)
            if name is None or last[name] == at for w in words]
