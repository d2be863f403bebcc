<?php
// The post of the PHP peer (bench/fastcgi.sh's php column), included by board.php for
// "?post+BOARD": the same durable write as the floor's post (bench/floor_fcgi.c), so that a
// post costs the PHP column what it costs the program's floor. The message line that the
// program made from the same form is prepared beside the board ("post+BOARD.line"), and so is
// the program's answer ("post+BOARD.response"); making the line from the form is left out here
// as it is in the floor.
declare(strict_types=1);

// Puts $line on top of the messages of the board file at $path, durably: the board opened and
// locked (exclusively; locked again when a writer renamed a new board over the one it waited
// for), read, a temporary file beside it written with the line on top of the old messages, the
// oldest dropped until the board is no larger than before, synced, renamed over the board, and
// the directory synced so that the rename survives a crash. True once it is on disk.
function durable_post(string $path, string $line): bool
{
    for (;;) {
        $board = open_locked($path, 'r+', LOCK_EX);
        if ($board === null) {
            return false;
        }
        $held = fstat($board);
        clearstatcache();
        $now = @stat($path);
        if ($held !== false && $now !== false && $held['dev'] === $now['dev'] && $held['ino'] === $now['ino']) {
            break;
        }
        fclose($board); // renamed over while this one waited: the lock is the new file's to take
    }
    $ok = board_rewritten($path, $board, $held['size'], $line);
    fclose($board);
    return $ok;
}

// The rewrite of durable_post, under its lock on the open $board.
function board_rewritten(string $path, $board, int $size, string $line): bool
{
    stream_set_read_buffer($board, 0); // one read of the whole board, not one for each 8 KiB
    $old = $size > 0 ? stream_get_contents($board, $size) : '';
    $marker = "\nmessage lines:\n";
    $top = $old === false ? false : strpos($old, $marker);
    if ($top === false) {
        return false;
    }
    $head = $top + strlen($marker);
    $size = strlen($old); // as read, should the board have been shorter than its fstat
    // The old messages that are kept: whole lines, as many as leave the board no larger than it
    // was (the floor drops the oldest one by one until they do; this finds the same line end).
    $room = $size - $head - strlen($line);
    $keep = $size - $head;
    if ($line !== '') {
        $end = $room > 0 ? strrpos($old, "\n", $head + $room - 1 - $size) : false;
        $keep = $end !== false && $end >= $head ? $end + 1 - $head : 0;
    }
    $dir = dirname($path);
    $tmp = "$dir/." . basename($path) . '.tmp';
    $out = @fopen($tmp, 'w');
    if ($out === false) {
        return false;
    }
    $ok = fwrite($out, substr($old, 0, $head)) === $head && fwrite($out, $line) === strlen($line) &&
        fwrite($out, substr($old, $head, $keep)) === $keep && fsync($out);
    $ok = fclose($out) && $ok;
    if (!$ok || !rename($tmp, $path)) {
        return false;
    }
    // PHP (8.1 on) syncs a directory as well: fopen gives a read-only descriptor of it, and
    // fsync syncs that descriptor, as the floor's open(".", O_DIRECTORY) and fsync do.
    $d = @fopen($dir, 'r');
    $ok = $d !== false && fsync($d);
    if ($d !== false) {
        fclose($d);
    }
    return $ok;
}

// The program's answer to the post, its header lines and body, once the post is on disk.
function post_answer(string $dir, string $board): void
{
    $line = @file_get_contents("$dir/post+$board.line");
    $answer = @file_get_contents("$dir/post+$board.response");
    if ($line === false || $answer === false || !durable_post("$dir/$board.ini", $line)) {
        not_answered(500, 'not written');
        return;
    }
    [$head, $body] = explode("\n\n", $answer, 2) + ['', ''];
    foreach (explode("\n", $head) as $header) {
        header($header);
    }
    echo $body;
}
