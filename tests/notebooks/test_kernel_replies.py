"""A kernel's reply that arrives while its wake-up is lost is read within a
second, not when the wait for it times out.

The wake-up of a zmq socket under asyncio is edge-triggered: whoever reads
the socket's events first consumes it. Here a reply reaches the client's
socket and its events are read at once, as another reader of the socket
would (nbclient's own wait then returns only when it times out, with the
reply); the notebook tests' client must still see the reply."""

import asyncio
import time

import zmq
import zmq.asyncio
from jupyter_client.channels import AsyncZMQSocketChannel
from jupyter_client.session import Session


async def _reply_with_lost_wake_up(wrap, timeout):
    context = zmq.asyncio.Context()
    client = context.socket(zmq.DEALER)
    kernel = zmq.Context.instance().socket(zmq.ROUTER)
    try:
        port = client.bind_to_random_port("tcp://127.0.0.1")
        kernel.connect("tcp://127.0.0.1:%d" % port)
        session = Session()
        channel = AsyncZMQSocketChannel(client, session)
        get_msg = wrap(channel.get_msg)
        await client.send(b"hello")
        identity, _ = kernel.recv_multipart()
        events = zmq.Socket.shadow(client.underlying)

        def reply():
            session.send(kernel, "execute_reply", {"status": "ok"}, ident=identity)
            deadline = time.monotonic() + 5
            # the reply is in the client's queue once its events show it; reading
            # them consumes the wake-up
            while not events.get(zmq.EVENTS) & zmq.POLLIN and time.monotonic() < deadline:
                time.sleep(0.01)

        asyncio.get_running_loop().call_later(0.2, reply)
        start = time.monotonic()
        msg = await get_msg(timeout=timeout)
        return msg["msg_type"], time.monotonic() - start
    finally:
        client.close(linger=0)
        kernel.close(linger=0)
        context.term()


def test_a_reply_whose_wake_up_is_lost_is_read_within_seconds(notebook_client):
    kind, waited = asyncio.run(_reply_with_lost_wake_up(notebook_client.in_slices, timeout=30))
    assert kind == "execute_reply"
    assert waited < 5

